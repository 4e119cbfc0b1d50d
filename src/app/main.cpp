/*
 * Hands the command line to run, which never returns here.
 */
#include "app/app.h"

int main(int argc, char** argv) {
  orvanta::app::run(argc, argv);
}
