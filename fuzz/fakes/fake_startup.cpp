// Fuzz-only stand-in for the start-up module's process-wide handles: the
// receive handler and the dialogue address the main panel and the prompt
// through them, and the port scan loads the prompt from UirPath().
#include "app/paths.h"
#include "app/startup.h"
#include "ui/controls.h"

int MainPanel = 0;
int PromptPanel = 0;

std::string UirPath() { return BesideExecutable(std::string(PROGRAM_NAME) + ".uir"); }
