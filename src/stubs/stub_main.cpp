// Companion program for an accounting package: it exists so that the package finds a program
// under its expected name. It reads nothing, shows nothing and ends at once.
int main() {
    return 0;
}
