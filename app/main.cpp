#include <cstdio>

int main()
{
    std::puts("Kalvimo 1.2: the main window is not built yet; the measuring core and its tests are.");
    return 0;
}
