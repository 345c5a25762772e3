// rtpresenter's process entry, the same on every system.
#include "app/app.h"

int main() { return RunProgram(); }
