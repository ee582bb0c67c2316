/*
 * Defines the process-wide panel handles, both zero until a panel is loaded.
 */
#include "app/controls.h"

int MainPanel = 0;
int PromptPanel = 0;
