#include "src/main/program.h"

int main(int argc, char** argv) { velko_app::program_main(argc, argv); }
