// Writes the demonstration workspaces into a workspace document file, so
// that a window test can start the live program on several workspaces.
// Usage: chat-seed-demo PATH

#include <cstdio>

#include "crdt/document.hpp"
#include "doc/seeds.hpp"
#include "doc/workspace_doc.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chat-seed-demo PATH\n");
    return 2;
  }
  auto opened = crdt::Document::open(argv[1]);
  if (!opened.ok()) {
    std::fprintf(stderr, "chat-seed-demo: %s\n", opened.error().c_str());
    return 1;
  }
  crdt::Document& document = opened.value();
  chat::doc::WorkspaceDoc workspace(document);
  chat::doc::seed_demo(workspace);
  document.commit();
  if (auto flushed = document.flush(); !flushed.ok()) {
    std::fprintf(stderr, "chat-seed-demo: %s\n", flushed.error().c_str());
    return 1;
  }
  return 0;
}
