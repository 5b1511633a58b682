// An executable with nothing of its own, built and linked as the program is:
// what the toolchain and the C library put into every executable.
int main() { return 0; }
