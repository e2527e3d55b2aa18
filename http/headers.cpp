// Header lists: singly linked nodes whose node and two strings are separate
// allocations of the library.
#include <stdlib.h>
#include <string.h>

#include "quenmarHttp.h"

extern "C" HeaderField* newHeaderField(const char* name, const char* value) {
  // A null name or value is stored as an empty string, so every node holds two allocated strings.
  if (name == nullptr) name = "";
  if (value == nullptr) value = "";
  HeaderField* node = (HeaderField*)malloc(sizeof(HeaderField));
  if (node == nullptr) return nullptr;
  node->name = strdup(name);
  node->value = strdup(value);
  node->next = nullptr;
  // If either copy fails, both strings and the node are released; freeing the one that is null
  // does nothing.
  if (node->name == nullptr || node->value == nullptr) {
    free(node->name);
    free(node->value);
    free(node);
    return nullptr;
  }
  return node;
}

extern "C" HeaderField* addHeaderField(HeaderField** head, const char* name, const char* value) {
  if (head == nullptr) return nullptr;
  HeaderField* node = newHeaderField(name, value);
  if (node == nullptr) return nullptr;
  // Added at the front, so a list built by repeated calls holds the headers in reverse order of
  // adding.
  node->next = *head;
  *head = node;
  return node;
}

extern "C" void freeHeaderList(HeaderField* first) {
  while (first != nullptr) {
    // The next pointer is read first, because the node's memory is gone once freed.
    HeaderField* next = first->next;
    free(first->name);
    free(first->value);
    free(first);
    first = next;
  }
}

extern "C" void freeResponse(HttpResponse* response) {
  if (response == nullptr) return;
  freeHeaderList(response->headers);
  // Cleared so that a second freeResponse on the same record frees nothing twice.
  response->headers = nullptr;
}
