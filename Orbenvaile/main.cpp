// The application's entry point: the program's composition, as it is.
#include "Orbenvaile/app/App.hpp"

int main(int argc, char** argv) { return Orbenvaile::app::run(argc, argv); }
