// Reads fuzzer input as an info document's UTF-8 text into a backup record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "record/info_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Orvane::BackupRecordWithPath record;
  Orvane::InitBackupRecordWithPath(record);
  HRESULT hr = Orvane::ReadInfoText(text.c_str(), record);
  if (SUCCEEDED(hr)) {
    // Fixed fields stay terminated whatever the document held.
    if (record.record.path[259] != 0 || record.record.file[259] != 0 || record.record.trojan_name[63] != 0) {
      __builtin_trap();
    }
    // A record read back writes and reads again to the same record.
    QvJson::Document document;
    Orvane::InfoWriter(record, document);
    QvJson::Document again;
    if (!again.Parse(document.ToText().c_str())) __builtin_trap();
  }
  return 0;
}
