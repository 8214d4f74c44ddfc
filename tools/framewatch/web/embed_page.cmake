# Writes OUTPUT: a C++ file holding each file of the page (FILES, a list of
# paths) as a byte array, and find_page_asset over them. Run with cmake -P.
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_svg "image/svg+xml")
set(body "")
set(table "")
set(index 0)
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  string(SUBSTRING ${ext} 1 -1 ext)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kAsset${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", \"${types_${ext}}\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Made by embed_page.cmake from the files of page/: do not edit.
#include \"page_assets.h\"

namespace framewatch::web {

namespace {
${body}
const PageAsset kAssets[] = {
${table}};
}  // namespace

const PageAsset *find_page_asset(const std::string &name) {
  for (const PageAsset &asset : kAssets)
    if (name == asset.name) return &asset;
  return nullptr;
}

}  // namespace framewatch::web
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
