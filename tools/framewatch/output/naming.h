// Names derived from sources and recording files, and sources as shown.
#ifndef FRAMEWATCH_NAMING_H
#define FRAMEWATCH_NAMING_H

#include <cstdint>
#include <string>

namespace framewatch {

// A file-name-safe name for a source: the camera name of "device:N:Name",
// host, port and path of a URL (never its user or password: everything up to
// the URL's last '@' is dropped, as shown_source hides it), or a file's name
// without its extension. Characters other than letters, digits, '.', '-' and
// '_' become '_'; never empty.
std::string stream_name(const std::string &source);

// Text that is or may hold a source (a source, a broker URL, a configuration
// file's text quoted in a message) as it may be shown: every URL in it with
// its credentials, host and parameter values masked by framepipe's
// mask_url_credentials; plain paths and device sources unchanged. The one
// way framewatch shows such text. "(source not shown)" when no copy can be
// made.
std::string shown_source(const std::string &source);

// A parser's quote of text it stopped reading in (a configuration file's
// string cut short at a fault): as shown_source, except that a URL at its
// end may be cut before its '@', so that URL is hidden to the end.
std::string shown_cut_text(const std::string &text);

// Capture time in ms of the first frame of a recording segment, read from its
// name ("<prefix><seconds>-<microseconds>.mp4"); -1 when the name has another form.
int64_t segment_start_ms(const std::string &path);

// The last component of a path.
std::string base_name(const std::string &path);

}  // namespace framewatch

#endif
