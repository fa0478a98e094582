// The board table for the web page's worker (web/worker.js): the boards -size knows, one
// "name WxH" line each, from the program's own table, so that the page lists exactly what
// the program it runs accepts. Linked into pixforge-web only.
#include <emscripten.h>

#include <string>

#include "size.h"

extern "C" EMSCRIPTEN_KEEPALIVE const char* pixforge_board_table() {
  static const std::string table = [] {
    std::string text;
    for (const Board& board : boards()) {
      text += board.name;
      text += ' ';
      text += board.size.String();
      text += '\n';
    }
    return text;
  }();
  return table.c_str();
}
