// Program entry: hands the argument vector, as the shell split it, to the driver.

int run_folio(int argc, char** argv);

int main(int argc, char** argv) { return run_folio(argc, argv); }
