// kmconfig: the settings tool for a game's kmcfg.dat and kmsfs.dat.
#include <iostream>
#include <string>
#include <vector>

#include "tools/kmconfig/kmconfig.h"

int main(int argc, char** argv) {
  return koromi::tools::run_kmconfig(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
