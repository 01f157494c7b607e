#include <cstdio>

int main()
{
    puts("pt: not available in this build");
    return 1;
}
