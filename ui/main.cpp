// Sonivel: a two-channel peak level meter and sine test-tone generator for a sound card.

#include "ui/application.hpp"

int main(int argc, char** argv) {
    sonivel::RunProgram(argc, argv);
}
