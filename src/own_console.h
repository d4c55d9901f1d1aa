// Windows only. Started from Explorer, the program gets a console window of its own, which
// closes the moment the program ends: a failure's lines would be gone before they could be
// read. There the program runs itself once more in that console and, when that run ends
// with a status other than 0, says so and waits for Enter, as the menu entry does on Linux.
#pragma once

// In a console that no other program uses, runs the program again in it, reports a failed
// end, waits for Enter and ends with that run's status; it returns only where the console
// is shared (a Command Prompt, a script), where there is none (a pipe), or in that second
// run, which then starts up as ever.
void keepFailureOnScreen();
