// The BLOB stream on real tables: reads, writes, seeks, sizes and truncation checked against the
// values the engine reads back from the files; memo text through the field; post against cancel;
// the engine's BLOB handles released on every path; and the refusals.
#include "components/blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "engine/storage/blob_file.h"
#include "platform/data/data_messages.h"
#include "platform/data/exception_handler.h"
#include "platform/data/fields.h"

namespace korvel::components::testing {
namespace {

using data::TBlobStreamMode;
using data::TSeekOrigin;
using data::TStream;
using StoredValues = std::vector<std::optional<std::string>>;

// n bytes that differ from their neighbours, so a byte out of place shows.
std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  // Neighbours always differ by 7 modulo 251: bytes 0..2 are 3, 10, 17, and byte 36 wraps to 4.
  for (size_t i = 0; i < n; ++i) bytes[i] = char((i * 7 + 3) % 251);
  return bytes;
}

// Blob field `name` of every record in primary-key order as the engine reads it from the files
// through a cursor of its own (nullopt: NULL).
StoredValues StoredBlobs(const std::string& path, const std::string& name) {
  auto file = korvel::testing::OpenTable(path);
  // Looked up in the stored field list, so the number indexes the engine's own record layout and
  // not the dataset's fields.
  const TFieldDescriptor& field = file->GetFieldDescriptorByName(TFieldList::Stored, name);
  const int n = field.FieldNumber;
  std::vector<uint8_t> record(file->RecordBufferSize());
  // The buffer must hold the field's stored reference, with at least 8 bytes even when DataSize is
  // smaller.
  std::vector<uint8_t> reference(std::max<size_t>(field.DataSize, 8));
  StoredValues values;
  file->First();
  // Next fills the record and returns 0 while there is one; any other result ends the scan.
  while (file->Next(record.data()) == 0) {
    // A true result is taken as NULL: no BLOB is opened and nullopt is recorded.
    if (file->GetField(TFieldList::Stored, n, record.data(), reference.data())) {
      values.push_back(std::nullopt);
      continue;
    }
    CheckEngineResult(file->OpenBlob(TFieldList::Stored, n, record.data(), kBlobRead));
    uint32_t size = 0, got = 0;
    CheckEngineResult(file->GetBlobSize(TFieldList::Stored, n, record.data(), size));
    std::string bytes(size, '\0');
    CheckEngineResult(file->ReadBlob(TFieldList::Stored, n, record.data(), 0, size, bytes.data(), got));
    // Each BLOB is closed before the next record, so this cursor of its own never piles up open
    // BLOBs.
    CheckEngineResult(file->CloseBlob(TFieldList::Stored, n, record.data()));
    values.push_back(bytes);
  }
  return values;
}

// Everything the stream gives from its position on, chunk bytes at a time.
std::string ReadInChunks(TStream& stream, int64_t chunk) {
  std::string bytes, buffer(size_t(chunk), '\0');
  // Stops at the first result that is not positive, and only the bytes actually read are appended,
  // so a short last chunk adds no padding.
  for (int64_t got; (got = stream.Read(buffer.data(), chunk)) > 0;) bytes.append(buffer, 0, size_t(got));
  return bytes;
}

void WriteInChunks(TStream& stream, const std::string& bytes, size_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    // The last chunk is the remainder: 500 bytes in chunks of 7 give 71 full writes and one write
    // of 3.
    const size_t n = std::min(chunk, bytes.size() - at);
    // An ASSERT here returns only from this helper; the calling test goes on and fails on its
    // later checks.
    ASSERT_EQ(stream.Write(bytes.data() + at, int64_t(n)), int64_t(n));
  }
}

class BlobStreamTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    TTableSchema schema = Schema({Field("Id", fldInteger), Field("Notes", fldBlob, 0, fldstMemo),
                                  Field("Data", fldBlob, 0, fldstBinary)},
                                 {"Id"});
    schema.BlobBlockSize = 64;  // 46 data bytes a block: values of many blocks stay small
    MakeTable("T", schema);
    table_ = &NewTable("T");
    table_->Open();
  }

  // Appends a row through the field (an empty value leaves Data NULL).
  void AddRow(int id, const std::string& data) {
    table_->Append();
    table_->FieldByName("Id")->SetAsInteger(id);
    if (!data.empty()) table_->FieldByName("Data")->SetAsString(data);
    table_->Post();
  }
  std::unique_ptr<TStream> Stream(TBlobStreamMode mode, const char* name = "Data") {
    return table_->CreateBlobStream(table_->FieldByName(name), mode);
  }
  StoredValues Stored(const char* name = "Data") { return StoredBlobs(dir_.File("T"), name); }
  std::string Data() { return table_->FieldByName("Data")->AsString(); }

  TKORVELTable* table_ = nullptr;
};

TEST_F(BlobStreamTest, ValuesOfNoneOneAndManyBlocksReachTheEngineAndReadBack) {
  // With 46 data bytes a block: 0 opens no block, 1 and 46 fill one, 47 spills into a second, and
  // 500 spans 11.
  const std::vector<size_t> sizes = {0, 1, 46, 47, 500};
  StoredValues expected;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string value = Pattern(sizes[i]);
    table_->Append();
    table_->FieldByName("Id")->SetAsInteger(int(i));
    {
      // The stream lives in a nested scope so that its destructor marks the field modified before
      // Post saves the value.
      auto stream = Stream(TBlobStreamMode::bmWrite);
      WriteInChunks(*stream, value, 7);
      EXPECT_EQ(stream->Position(), int64_t(value.size()));
      EXPECT_EQ(stream->Size(), int64_t(value.size()));
    }
    table_->Post();
    // A zero-length write is stored as NULL, not as an empty BLOB.
    expected.push_back(value.empty() ? std::nullopt : std::optional(value));
  }
  EXPECT_EQ(Stored(), expected);

  // Rows come back in Id order, which is the order of sizes, so row i holds Pattern(sizes[i]).
  table_->First();
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    auto stream = Stream(TBlobStreamMode::bmRead);
    EXPECT_EQ(stream->Size(), int64_t(size));
    EXPECT_EQ(ReadInChunks(*stream, 13), Pattern(size));
    EXPECT_EQ(stream->Position(), int64_t(size));
    // Released before Next, because the stream reads the current record buffer and closes its BLOB
    // there.
    stream.reset();
    table_->Next();
  }
}

TEST_F(BlobStreamTest, ReadsFollowEverySeekOriginAndStopAtTheEnd) {
  const std::string value = Pattern(100);
  AddRow(1, value);
  struct Case {
    const char* name;
    TSeekOrigin origin;
    int64_t offset, count;  // the position is 20 before the seek
    int64_t position;       // after the read
    size_t from, length;    // the bytes read
  };
  // For example, "back from the position" goes from 20 to 0, reads bytes 0..2 and ends at 3;
  // "beyond the end" lands on 105, which is legal, and reads nothing.
  const Case cases[] = {
      {"zero bytes", TSeekOrigin::soBeginning, 0, 0, 0, 0, 0},
      {"one block", TSeekOrigin::soBeginning, 0, 46, 46, 0, 46},
      {"many blocks", TSeekOrigin::soBeginning, 10, 80, 90, 10, 80},
      {"past the end", TSeekOrigin::soBeginning, 90, 50, 100, 90, 10},
      {"on from the position", TSeekOrigin::soCurrent, 10, 5, 35, 30, 5},
      {"back from the position", TSeekOrigin::soCurrent, -20, 3, 3, 0, 3},
      {"back from the end", TSeekOrigin::soEnd, -10, 4, 94, 90, 4},
      {"beyond the end", TSeekOrigin::soEnd, 5, 10, 105, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = Stream(TBlobStreamMode::bmRead);
    stream->SetPosition(20);
    stream->Seek(c.offset, c.origin);
    std::string bytes(size_t(c.count), '\0');
    EXPECT_EQ(stream->Read(bytes.data(), c.count), int64_t(c.length));
    EXPECT_EQ(bytes.substr(0, c.length), value.substr(c.from, c.length));
    EXPECT_EQ(stream->Position(), c.position);
  }
}

TEST_F(BlobStreamTest, SeeksOutsideTheRangeRaiseAndMoveNothing) {
  AddRow(1, Pattern(100));
  // From position 20 on a 100-byte value, these aim at -1, -1, -1 and INT32_MAX+1; 100 plus
  // INT64_MAX lies past int64, and 20 plus INT64_MIN is far below 0.
  const std::pair<TSeekOrigin, int64_t> seeks[] = {
      {TSeekOrigin::soBeginning, -1},          {TSeekOrigin::soCurrent, -21},
      {TSeekOrigin::soEnd, -101},              {TSeekOrigin::soBeginning, int64_t(INT32_MAX) + 1},
      {TSeekOrigin::soEnd, INT64_MAX},         {TSeekOrigin::soCurrent, INT64_MIN},
  };
  for (const auto& [origin, offset] : seeks) {
    SCOPED_TRACE(offset);
    auto stream = Stream(TBlobStreamMode::bmRead);
    stream->SetPosition(20);
    try {
      stream->Seek(offset, origin);
      ADD_FAILURE() << "no error";
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrInvalidBlobOffset);
    }
    // A refused seek must leave the position exactly where SetPosition put it.
    EXPECT_EQ(stream->Position(), 20);
  }
}

TEST_F(BlobStreamTest, WritesAndTruncationInAnEditReachTheEngine) {
  const std::string value = Pattern(100);
  struct Case {
    const char* name;
    TBlobStreamMode mode;
    // Takes the concrete stream so that Truncate is reachable; the lambdas that take TStream& bind
    // through the derived-to-base conversion.
    std::function<void(TKORVELBlobStream&)> change;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"a writing stream replaces the value", TBlobStreamMode::bmWrite,
       [](TStream& s) { s.Write("abc", 3); }, "abc"},
      {"overwrite in place", TBlobStreamMode::bmReadWrite,
       [](TStream& s) { s.Write("abc", 3); }, "abc" + value.substr(3)},
      {"a write past the end leaves zeros", TBlobStreamMode::bmReadWrite,
       [](TStream& s) {
         // From 100 bytes this moves to 120, so writing 2 bytes leaves 20 zero bytes before "xy",
         // 122 bytes in all.
         s.Seek(20, TSeekOrigin::soEnd);
         s.Write("xy", 2);
       },
       value + std::string(20, '\0') + "xy"},
      {"a write of no bytes changes nothing", TBlobStreamMode::bmReadWrite,
       [](TStream& s) {
         // The position lies 50 bytes beyond the end, yet a write of nothing must not grow the
         // value with zeros.
         s.Seek(150, TSeekOrigin::soBeginning);
         EXPECT_EQ(s.Write("", 0), 0);
       },
       value},
      {"truncate at the position", TBlobStreamMode::bmReadWrite,
       [](TKORVELBlobStream& s) {
         s.SetPosition(40);
         s.Truncate();
       }, value.substr(0, 40)},
      {"growing the size adds zeros", TBlobStreamMode::bmReadWrite,
       [](TStream& s) { s.SetSize(130); }, value + std::string(30, '\0')},
      {"truncated to nothing is NULL", TBlobStreamMode::bmReadWrite,
       [](TStream& s) { s.SetSize(0); }, std::nullopt},
      {"many blocks written", TBlobStreamMode::bmWrite,
       [](TStream& s) { WriteInChunks(s, Pattern(400), 33); }, Pattern(400)},
  };
  // Each case edits its own row, holding the same 100 bytes, and the loop below walks them in Id
  // order.
  for (size_t i = 0; i < cases.size(); ++i) AddRow(int(i), value);
  StoredValues expected;
  table_->First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_->Edit();
    {
      auto stream = Stream(c.mode);
      // The cast throws if the factory returned some other stream type.
      c.change(dynamic_cast<TKORVELBlobStream&>(*stream));
    }
    table_->Post();
    // A NULL result reads back through the field as an empty string.
    EXPECT_EQ(Data(), c.stored.value_or(""));
    expected.push_back(c.stored);
    table_->Next();
  }
  EXPECT_EQ(Stored(), expected);
}

TEST_F(BlobStreamTest, CancelKeepsTheStoredValueAndPostSavesIt) {
  AddRow(1, "old value");
  table_->Edit();
  table_->FieldByName("Data")->SetAsString("new value");
  // The current value comes from the BLOB the write left open, while OldValue still reads the
  // stored value.
  EXPECT_EQ(Data(), "new value");  // read back within the edit, from the open BLOB
  EXPECT_EQ(table_->FieldByName("Data")->OldValue().AsString(), "old value");
  EXPECT_TRUE(table_->Modified());
  // Cancel closes the open BLOB and drops the change, both in the dataset and in the files.
  table_->Cancel();
  EXPECT_EQ(Data(), "old value");
  EXPECT_EQ(Stored(), StoredValues{"old value"});

  table_->Insert();
  table_->FieldByName("Id")->SetAsInteger(2);
  table_->FieldByName("Data")->SetAsString("never stored");
  table_->Cancel();
  EXPECT_EQ(Stored(), StoredValues{"old value"});

  table_->Edit();
  table_->FieldByName("Data")->SetAsString("new value");
  table_->Post();
  // The field is no longer Modified after Post, so the BLOB the edit left open has been closed.
  EXPECT_FALSE(dynamic_cast<data::TBlobField&>(*table_->FieldByName("Data")).Modified());
  EXPECT_EQ(Stored(), StoredValues{"new value"});
}

// The engine refuses the 65th open BLOB of a cursor: many rounds of each path show that none
// leaves a BLOB open, a failed post and a read of the stored value during an edit included.
TEST_F(BlobStreamTest, EveryPathReleasesTheEnginesBlob) {
  AddRow(1, "kept");
  // Each round runs every path once, so a leak on any single path crosses the limit before the
  // rounds end.
  for (int round = 0; round < 70; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Data(), "kept");  // browse read
    table_->Edit();
    table_->FieldByName("Data")->SetAsString("dropped");
    EXPECT_EQ(table_->FieldByName("Data")->AsString(), "dropped");
    EXPECT_EQ(table_->FieldByName("Data")->OldValue().AsString(), "kept");  // the stored value
    table_->Cancel();
    table_->Insert();
    table_->FieldByName("Id")->SetAsInteger(1);  // a duplicate key: the post fails
    table_->FieldByName("Data")->SetAsString("duplicate");
    // The failed post is followed by a Cancel, which must close the BLOB the insert left open.
    EXPECT_THROW(table_->Post(), EKORVELEngineError);
    table_->Cancel();
    table_->Edit();
    table_->FieldByName("Data")->SetAsString("kept");
    table_->Post();
  }
  EXPECT_EQ(Stored(), StoredValues{"kept"});
}

TEST_F(BlobStreamTest, ASecondStreamInOneEditWorksOnTheValueTheFirstWrote) {
  AddRow(1, "0123456789");
  table_->Edit();
  // The temporary stream dies at the end of this statement and leaves "abc" in the BLOB, still
  // open and marked modified.
  Stream(TBlobStreamMode::bmWrite)->Write("abc", 3);
  {
    auto second = Stream(TBlobStreamMode::bmReadWrite);
    // The end is 3, not 10: the second stream sees the open BLOB the first one left, not the
    // stored value.
    EXPECT_EQ(second->Seek(0, TSeekOrigin::soEnd), 3);
    second->Write("def", 3);
  }
  EXPECT_EQ(Data(), "abcdef");
  table_->Post();
  EXPECT_EQ(Stored(), StoredValues{"abcdef"});
}

TEST_F(BlobStreamTest, MemoTextRoundTripsThroughTheField) {
  // Carries line breaks, a tab and bytes above 0x7F that must come back unchanged, plus enough
  // text to span several blocks.
  const std::string text = "Line one\r\nLine two\t\xE9\xFF " + std::string(300, 'x');
  const std::string bytes = Pattern(200);
  table_->Append();
  table_->FieldByName("Id")->SetAsInteger(1);
  table_->FieldByName("Notes")->SetValue(Variant(text));
  data::TStringStream source(bytes);
  dynamic_cast<data::TBlobField*>(table_->FieldByName("Data"))->LoadFromStream(source);
  table_->Post();

  auto* notes = dynamic_cast<data::TMemoField*>(table_->FieldByName("Notes"));
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->AsString(), text);
  EXPECT_EQ(notes->Value().AsString(), text);
  EXPECT_EQ(notes->BlobSize(), int64_t(text.size()));
  data::TStringStream saved;
  dynamic_cast<data::TBlobField*>(table_->FieldByName("Data"))->SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), bytes);
  EXPECT_EQ(Stored("Notes"), StoredValues{text});
  EXPECT_EQ(Stored("Data"), StoredValues{bytes});

  table_->Edit();
  // Clearing the memo stores NULL for Notes alone; Data in the same record must keep its bytes.
  notes->Clear();
  table_->Post();
  EXPECT_TRUE(notes->IsNull());
  EXPECT_TRUE(notes->Value().IsNull());
  EXPECT_EQ(Stored("Notes"), StoredValues{std::nullopt});
  EXPECT_EQ(Stored("Data"), StoredValues{bytes});
}

TEST_F(BlobStreamTest, ANullBlobReadsAsEmptyAndStaysNull) {
  // An empty value makes AddRow skip Data, so the row stores NULL.
  AddRow(1, "");
  data::TField* field = table_->FieldByName("Data");
  EXPECT_TRUE(field->IsNull());
  EXPECT_TRUE(field->Value().IsNull());
  EXPECT_EQ(field->AsString(), "");
  auto stream = Stream(TBlobStreamMode::bmRead);
  char byte = 0;
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  stream.reset();
  // A reading stream on a NULL value leaves it NULL; it does not turn it into an empty BLOB.
  EXPECT_TRUE(field->IsNull());
  EXPECT_EQ(Stored(), StoredValues{std::nullopt});
}

TEST_F(BlobStreamTest, RefusalsLeaveTheValueAlone) {
  AddRow(1, "stored");
  data::TField* data = table_->FieldByName("Data");
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a write in browse state", [&] { data->SetAsString("x"); }, data::kNotEditing},
      {"a read-only field",
       [&] {
         data->SetReadOnly(true);
         table_->Edit();
         data->SetAsString("x");
       },
       "Field 'Data' cannot be modified"},
      {"truncating a reading stream",
       [&] {
         table_->Edit();
         auto stream = Stream(TBlobStreamMode::bmRead);
         // A stream made for reading takes no bytes and returns 0 instead of raising; only SetSize
         // raises.
         EXPECT_EQ(stream->Write("x", 1), 0);
         stream->SetSize(0);
       },
       data::kNotSupported},
      {"a field that is no BLOB", [&] { Stream(TBlobStreamMode::bmRead, "Id"); },
       "'Id' is not a blob field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf(c.action), c.message);
    // Resets the dataset and the field after each case, so every case starts in browse state on a
    // writable field with the stored value.
    table_->Cancel();
    data->SetReadOnly(false);
    EXPECT_EQ(Data(), "stored");
  }
  // A write the engine refuses raises rather than reporting its bytes as taken.
  table_->Edit();
  {
    auto stream = Stream(TBlobStreamMode::bmReadWrite);
    // Within the allowed range of positions, so the seek itself succeeds and only the engine's
    // write refuses.
    stream->SetPosition(1'500'000'000);  // beyond the longest value of 64-byte blocks
    try {
      stream->Write("x", 1);
      ADD_FAILURE() << "no error";
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrInvalidBlobLength);
    }
    // The refused write leaves the position where it was.
    EXPECT_EQ(stream->Position(), 1'500'000'000);
  }
  table_->Cancel();
  EXPECT_EQ(Stored(), StoredValues{"stored"});
}

TEST_F(BlobStreamTest, AReadOnlyTableReadsItsBlobsAndAnEmptyOneReadsNothing) {
  AddRow(1, "stored");
  table_->Close();
  table_->SetReadOnly(true);
  table_->Open();
  EXPECT_EQ(Data(), "stored");
  // A read-only table never reaches edit state, so a writing stream is refused with the
  // not-editing message.
  EXPECT_EQ(MessageOf([&] { Stream(TBlobStreamMode::bmWrite); }), data::kNotEditing);
  EXPECT_THROW(table_->Edit(), EDatabaseError);

  MakeTable("Empty", Schema({Field("Id", fldInteger), Field("Data", fldBlob, 0, fldstBinary)}));
  TKORVELTable& empty = NewTable("Empty");
  empty.Open();
  data::TField* field = empty.FieldByName("Data");
  EXPECT_EQ(field->AsString(), "");
  auto stream = empty.CreateBlobStream(field, TBlobStreamMode::bmRead);
  // An empty table has no record buffer, so a reading stream has nothing to read and reports a
  // size of 0.
  EXPECT_EQ(stream->Size(), 0);
  // A value with no record to take it is refused, not dropped.
  EXPECT_EQ(MessageOf([&] { field->SetAsString("x"); }), data::kNotEditing);
}

TEST_F(BlobStreamTest, AFailingChangeAnnouncementGoesToTheExceptionHandler) {
  AddRow(1, "old");
  int handled = 0;
  const data::TExceptionHandler previous =
      data::SetApplicationExceptionHandler([&](std::exception_ptr) { ++handled; });
  data::TField* field = table_->FieldByName("Data");
  // The throw happens while the stream is destroyed after the write, and it must not escape
  // SetAsString.
  field->OnChange = [](data::TField&) { throw EDatabaseError("refused"); };
  table_->Edit();
  field->SetAsString("new");
  field->OnChange = nullptr;
  data::SetApplicationExceptionHandler(previous);
  EXPECT_EQ(handled, 1);
  // The failing announcement does not undo the change: the field stays modified, and Post stores
  // "new".
  EXPECT_TRUE(table_->Modified());
  table_->Post();
  EXPECT_EQ(Stored(), StoredValues{"new"});
}

}  // namespace
}  // namespace korvel::components::testing
