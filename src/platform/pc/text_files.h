// The text files the door has open, by the handle it holds: one table for
// every back-end. A back-end opens a file (its whole content for reading, or
// a writer of its own) and the table answers the door's reads, writes and
// closes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace pc {

// Where a file open for writing goes: the back-end's new file beside the
// old one.
class TextFileWriter {
 public:
  virtual ~TextFileWriter() = default;
  // Appends `bytes`; false (with TextFail called) when they did not all go.
  virtual bool Write(std::string_view bytes) = 0;
  // Ends the file: when `ok`, the new file replaces the old one; else (or
  // when that fails, with TextFail called) the old one is left whole.
  virtual bool Close(bool ok) = 0;
};

// Opens `f` for reading `content`.
void TextOpenContent(TextFile& f, std::string content);
// Opens `f` for writing through `writer`.
void TextOpenWriter(TextFile& f, std::unique_ptr<TextFileWriter> writer);

// Notes why a text-file operation failed, as "step: why", for TextError;
// false, for returning.
bool TextFail(std::string_view step, std::string_view why);

// Closes every file without writing it and forgets the last error (a fresh
// machine).
void TextFilesReset();

}  // namespace pc
