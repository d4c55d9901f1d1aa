// Shader pipeline: turns the two toon shader files in the working directory into the
// GL program that draws every frame, through the ARB shader-object interface.
#pragma once

// Loads "toon-vert.txt" and "toon-frag.txt", compiles and links them, prints the GL's
// info logs and installs the program. Needs a current context that offers GLSL.
void buildShaderProgram();

// Whether the GL gives every entry point that buildShaderProgram calls. Needs GLEW
// initialised.
bool shaderEntryPointsPresent();
