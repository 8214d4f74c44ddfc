// The web page's files, embedded in the program when it is built.
#ifndef FRAMEWATCH_WEB_PAGE_ASSETS_H
#define FRAMEWATCH_WEB_PAGE_ASSETS_H

#include <cstddef>
#include <string>

namespace framewatch::web {

struct PageAsset {
  const char *name;  // "index.html", "app.js", ...
  const char *type;  // its Content-Type
  const unsigned char *data;
  size_t size;
};

// The asset called `name`, or null.
const PageAsset *find_page_asset(const std::string &name);

}  // namespace framewatch::web

#endif
