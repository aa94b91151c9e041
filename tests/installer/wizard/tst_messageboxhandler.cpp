#include "logcapture.h"
int main()
{
    return 0;
}
