#include "platform/pc/text_files.h"

#include <map>
#include <utility>

#include "platform/pc/text_lines.h"

namespace pc {
namespace {

struct OpenFile {
  std::unique_ptr<TextLineReader> reader;  // while reading
  std::unique_ptr<TextFileWriter> writer;  // while writing
  bool failed = false;                     // a write failed: the close keeps the old file
};
std::map<int, OpenFile> files;
int next_handle = 1;
std::string text_error;

void Add(TextFile& f, OpenFile of) {
  f.handle = next_handle++;
  files.emplace(f.handle, std::move(of));
}

OpenFile* Reading(const TextFile& f) {
  auto it = files.find(f.handle);
  return it == files.end() || it->second.reader == nullptr ? nullptr : &it->second;
}

OpenFile* Writing(const TextFile& f) {
  auto it = files.find(f.handle);
  return it == files.end() || it->second.writer == nullptr ? nullptr : &it->second;
}

}  // namespace

void TextOpenContent(TextFile& f, std::string content) {
  OpenFile of;
  of.reader = std::make_unique<TextLineReader>(std::move(content));
  Add(f, std::move(of));
}

void TextOpenWriter(TextFile& f, std::unique_ptr<TextFileWriter> writer) {
  OpenFile of;
  of.writer = std::move(writer);
  Add(f, std::move(of));
}

bool TextFail(std::string_view step, std::string_view why) {
  text_error.assign(step);
  text_error += ": ";
  text_error += why;
  return false;
}

void TextFilesReset() {
  files.clear();
  text_error.clear();
}

}  // namespace pc

bool TextReadLine(TextFile& f, CountedString& s, uint8_t max, RawLine* raw) {
  pc::OpenFile* of = pc::Reading(f);
  if (of == nullptr) return pc::TextFail("read", "file not open for reading");
  of->reader->ReadLine(s, max, raw);
  return true;
}

bool TextEof(TextFile& f) {
  pc::OpenFile* of = pc::Reading(f);
  return of == nullptr || of->reader->AtEnd();
}

bool TextTakeBytes(TextFile& f, std::string& bytes) {
  pc::OpenFile* of = pc::Reading(f);
  if (of == nullptr) return pc::TextFail("read", "file not open for reading");
  bytes = of->reader->TakeContent();
  return true;
}

bool TextWriteRaw(TextFile& f, std::string_view bytes) {
  pc::OpenFile* of = pc::Writing(f);
  if (of == nullptr) return pc::TextFail("write", "file not open for writing");
  if (of->failed) return false;
  if (!of->writer->Write(bytes)) of->failed = true;
  return !of->failed;
}

bool TextClose(TextFile& f) {
  auto it = pc::files.find(f.handle);
  if (it == pc::files.end()) return pc::TextFail("close", "file not open");
  pc::OpenFile of = std::move(it->second);
  pc::files.erase(it);
  f.handle = -1;
  if (of.writer == nullptr) return true;
  return of.writer->Close(!of.failed);
}

CountedString TextError() {
  return CountedString(std::string_view(pc::text_error));
}
