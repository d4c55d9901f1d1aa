// Steps of the scene that tests reach directly.
#pragma once

// The animation angle one frame after `angleDegrees`: 0.1 degree further, kept in
// [0, 360) so that the step stays the same however long the program runs.
float advanceRotation(float angleDegrees);
