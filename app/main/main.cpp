#include "run.h"

int main()
{
    return qv::run();
}
