// TKORVELBlobStream: the stream through which a Blob field object (memo, binary, graphic) of a
// TKORVELDataSet reads and writes its value in one record buffer. Every read, write, seek, size
// and truncation goes to the engine's BLOB operations on the dataset's cursor; while the BLOB is
// open the engine keeps its handle in the record buffer in place of the stored reference.
//
// Lifetime of the engine BLOB: a stream opens it unless an earlier stream of the edit left it open
// in the record. A stream that wrote or truncated marks the field modified and leaves the BLOB
// open in the record buffer: posting saves it, and posting or cancelling closes it (the dataset's
// CloseBlob); later streams on the field work on that open BLOB. A stream that only read closes
// what it opened, unless another stream's change to the same BLOB marked the field meanwhile.
//
// Invariants: 0 <= position <= INT32_MAX (a seek outside raises 9998 and moves nothing); a stream
// made for reading never changes the value; a writing stream is refused outside edit and insert
// states even when there is no record; a reading stream without a record buffer (an empty
// dataset) reads nothing. The record buffer must outlive the stream. One thread.
#pragma once

#include <cstdint>
#include <memory>

#include "components/korvel_dataset.h"
#include "platform/data/data_types.h"
#include "platform/data/fields.h"
#include "platform/data/stream.h"

namespace korvel::components {

class TKORVELBlobStream : public data::TStream {
 public:
  // A stream on `field` in `record` (null: none). Raises "Field '%s' cannot be modified" for a
  // writing stream on a read-only field, "Dataset not in edit or insert mode" outside those states,
  // and the engine's error when it refuses to open the BLOB. bmWrite starts with an empty value.
  TKORVELBlobStream(TKORVELDataSet& dataSet, data::TBlobField& field, uint8_t* record,
                    data::TBlobStreamMode mode);
  // Closes a BLOB it only read; marks the field modified and announces the change after a write
  // (a failing announcement goes to the application's exception handler). Never throws.
  ~TKORVELBlobStream() override;

  // Bytes read at the position (fewer at the end, 0 beyond it); other engine failures raise.
  int64_t Read(void* buffer, int64_t count) override;
  // Writes count bytes at the position, growing the value with zeros over any gap; an engine
  // failure raises. A stream made for reading takes no bytes (returns 0).
  int64_t Write(const void* buffer, int64_t count) override;
  // origin: from the start, the position or the end. A target before 0 or beyond INT32_MAX
  // raises 9998 and leaves the position.
  int64_t Seek(int64_t offset, data::TSeekOrigin origin) override;
  // Cuts or zero-extends the value to size bytes; the position is kept within it. Raises
  // "Capability not supported" on a stream made for reading, 9998 for a negative size.
  void SetSize(int64_t size) override;
  // Cuts the value at the position.
  void Truncate() { SetSize(position_); }
  // The value's length (0 when not opened).
  int64_t BlobLength();

  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  void Open(data::TBlobStreamMode mode);
  void CheckWritable() const;
  TDataFile& File() const;
  [[noreturn]] void RaiseInvalidOffset() const;
  void Finish() noexcept;

  TKORVELDataSet& dataSet_;
  data::TBlobField& field_;
  uint8_t* record_;
  int fieldNo_;
  bool reading_;       // made for reading: takes no writes
  bool opened_ = false;
  bool ownsOpen_ = false;     // this stream opened the engine BLOB (another stream may have)
  bool closeAlways_ = false;  // ... beside a change held in another record buffer
  bool modified_ = false;
  int32_t position_ = 0;
};

// The dataset's BLOB stream factory: a TKORVELBlobStream on a Blob field, "'%s' is not a blob
// field" for any other field.
std::unique_ptr<data::TStream> CreateKORVELBlobStream(TKORVELDataSet& dataSet, data::TField& field,
                                                      uint8_t* record, data::TBlobStreamMode mode);

}  // namespace korvel::components
