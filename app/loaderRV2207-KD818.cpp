// The loader's main module: the command line is accepted and ignored.
#include "app/startup.h"

int main(int argc, char** argv) { return LoaderMain(argc, argv); }
