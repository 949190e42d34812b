// Memo text from a table, as the text pane reads it: RTF or plain text, damaged in any way. It
// must fill the document without a crash, a hang or a sanitizer report, and never make more
// characters than the text has bytes.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser/rtf_reader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Fonts and text layout need the application object; it lives for the whole run.
  new QGuiApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  QTextDocument doc;
  hv::browser::LoadMemo(text, doc);
  // Every character comes from at least one input byte; the document adds one closing separator.
  if (static_cast<size_t>(doc.characterCount()) > size + 1) std::abort();
  hv::browser::ReadRtf(text, doc);
  if (static_cast<size_t>(doc.characterCount()) > size + 1) std::abort();
  (void)doc.toPlainText();
  return 0;
}
