#include "pair_program.h"

int main(int argc, char** argv) { return qv::pair::run_pair(argc, argv); }
