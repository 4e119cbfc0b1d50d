#include "app/app.h"

int main(int argc, char** argv) {
  orvanta::app::run(argc > 0 && argv[0] ? argv[0] : "orvanta");
}
