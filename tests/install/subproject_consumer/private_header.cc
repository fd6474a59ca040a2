// Includes a header of the runner that is not installed: in a user's project it is not found.
#include <runner/command_line/options.h>

int main() { return 0; }
