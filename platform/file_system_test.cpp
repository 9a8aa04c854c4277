// File-system operations on real files: existence, the read-only attribute, delete, rename,
// directories, separators and letter case of names. The same cases run on both targets.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os_error.h"
#include "platform/os_file.h"
#include "testing/temp_dir.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// True only when the file was created and every byte of text was written at offset 0; a short
// write counts as a failure.
bool MakeFile(const std::string& name, const std::string& text) {
  OsFile file;
  return file.Create(name, false) &&
         file.WriteAt(0, text.data(), static_cast<uint32_t>(text.size())) ==
             static_cast<int64_t>(text.size());
}

// Returns "<error>" when the file cannot be opened, so a failed open never passes as empty
// content; a negative read count leaves an empty text.
std::string Contents(const std::string& name) {
  OsFile file;
  if (!file.Open(name, OpenMode{true, false, false})) return "<error>";
  std::string text(static_cast<size_t>(file.Size()), '\0');
  int64_t n = file.ReadAt(0, text.data(), static_cast<uint32_t>(text.size()));
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Counts entries through std::filesystem, not through the code under test, so two files differing
// only in case show up as two.
int EntryCount(const std::string& directory) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++count;
  return count;
}

// Each test works in its own temporary directory, and every name is built with dir_.File.
class FileSystemTest : public ::testing::Test {
 protected:
  korvel::testing::TempDir dir_;
};

TEST_F(FileSystemTest, ExistsOnlyForFiles) {
  ASSERT_TRUE(MakeFile(dir_.File("a.dat"), "a"));
  ASSERT_TRUE(CreateDirectory(dir_.File("sub")));
  EXPECT_TRUE(FileExists(dir_.File("a.dat")));
  EXPECT_FALSE(FileExists(dir_.File("b.dat")));
  EXPECT_FALSE(FileExists(dir_.File("sub")));
  // A missing directory in the path gives false, the same answer as a missing file.
  EXPECT_FALSE(FileExists(dir_.File("missing/a.dat")));
}

TEST_F(FileSystemTest, ReadOnlyAttributeIsTheLackOfWritePermission) {
  const std::string name = dir_.File("ro.dat");
  ASSERT_TRUE(MakeFile(name, "x"));
  bool readOnly = true;
  ASSERT_TRUE(GetReadOnlyAttribute(name, readOnly));
  // readOnly starts true, so this check shows the call really stored false.
  EXPECT_FALSE(readOnly);

  // Taking every write permission away (chmod a-w) is the attribute, even for a user such as
  // root whom the system would still let write.
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // With every write bit gone the attribute reads as set, whatever the current user could still
  // do.
  ASSERT_TRUE(GetReadOnlyAttribute(name, readOnly));
  EXPECT_TRUE(readOnly);

  ASSERT_TRUE(SetReadOnlyAttribute(name, false));
  ASSERT_TRUE(GetReadOnlyAttribute(name, readOnly));
  EXPECT_FALSE(readOnly);
  // Clearing the attribute gives the owner write permission back.
  EXPECT_TRUE((fs::status(name).permissions() & fs::perms::owner_write) != fs::perms::none);

  ASSERT_TRUE(SetReadOnlyAttribute(name, true));
  ASSERT_TRUE(GetReadOnlyAttribute(name, readOnly));
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE((fs::status(name).permissions() & fs::perms::owner_write) == fs::perms::none);

  EXPECT_FALSE(GetReadOnlyAttribute(dir_.File("missing.dat"), readOnly));
  // A missing file and a missing directory give two different Windows error numbers.
  EXPECT_EQ(LastOsError(), kErrorFileNotFound);
  EXPECT_FALSE(SetReadOnlyAttribute(dir_.File("missing/x.dat"), true));
  EXPECT_EQ(LastOsError(), kErrorPathNotFound);
}

TEST_F(FileSystemTest, NamesMatchWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectory(dir_.File("sub")));
  ASSERT_TRUE(MakeFile(dir_.File("sub/table.dat"), "rows"));
  const std::string upper = dir_.File("sub/TABLE.DAT");
  EXPECT_TRUE(FileExists(upper));
  // A backslash separator and mixed case resolve together to the same file.
  EXPECT_TRUE(FileExists(dir_.File("sub\\Table.Dat")));
  EXPECT_EQ(Contents(upper), "rows");
  bool readOnly = true;
  EXPECT_TRUE(GetReadOnlyAttribute(upper, readOnly));

  // Creating under another case replaces the file rather than adding a second one.
  ASSERT_TRUE(MakeFile(upper, "new"));
  // One entry proves the second create replaced table.dat instead of adding TABLE.DAT beside it.
  EXPECT_EQ(EntryCount(dir_.File("sub")), 1);
  EXPECT_EQ(Contents(dir_.File("sub/table.dat")), "new");

  ASSERT_TRUE(RenameFile(upper, dir_.File("sub/moved.dat")));
  EXPECT_FALSE(FileExists(dir_.File("sub/table.dat")));
  // Deleting also finds the file under another case.
  ASSERT_TRUE(DeleteFile(dir_.File("sub/MOVED.DAT")));
  EXPECT_EQ(EntryCount(dir_.File("sub")), 0);
}

TEST_F(FileSystemTest, AmbiguousCaseMatchIsNotUsed) {
  // Only a case-sensitive file system can hold both; there the name matches neither.
  ASSERT_TRUE(MakeFile(dir_.File("Ab.dat"), "1"));
  ASSERT_TRUE(MakeFile(dir_.File("aB.dat"), "2"));
  // On a case-insensitive file system the second create replaces the first, leaving one entry that
  // AB.DAT matches; on a case-sensitive one two entries make the match ambiguous, so FileExists
  // answers false.
  bool twoFiles = EntryCount(dir_.Path()) == 2;
  EXPECT_EQ(FileExists(dir_.File("AB.DAT")), !twoFiles);
  EXPECT_TRUE(FileExists(dir_.File("Ab.dat")));
  EXPECT_TRUE(FileExists(dir_.File("aB.dat")));
}

TEST_F(FileSystemTest, BackslashSeparatesDirectories) {
  ASSERT_TRUE(CreateDirectory(dir_.File("sub")));
  // Backslashes work for nested directories too, not only for the last component.
  ASSERT_TRUE(CreateDirectory(dir_.File("sub\\inner")));
  ASSERT_TRUE(MakeFile(dir_.File("sub\\inner\\x.dat"), "x"));
  EXPECT_TRUE(FileExists(dir_.File("sub/inner/x.dat")));
  ASSERT_TRUE(RenameFile(dir_.File("sub\\inner\\x.dat"), dir_.File("sub\\y.dat")));
  EXPECT_EQ(Contents(dir_.File("sub/y.dat")), "x");
  EXPECT_TRUE(DeleteFile(dir_.File("sub\\y.dat")));
  EXPECT_FALSE(FileExists(dir_.File("sub/y.dat")));
}

TEST_F(FileSystemTest, DeleteRefusesWhatWindowsRefuses) {
  const std::string name = dir_.File("victim.dat");
  ASSERT_TRUE(MakeFile(name, "x"));
  ASSERT_TRUE(CreateDirectory(dir_.File("sub")));
  {
    OsFile open;
    ASSERT_TRUE(open.Open(name, OpenMode{true, false, false}));
    // An open file cannot be deleted, the Windows sharing rule, on both targets.
    EXPECT_FALSE(DeleteFile(name)) << "a file that is open";
    EXPECT_EQ(LastOsError(), kErrorSharingViolation);
  }
  ASSERT_TRUE(SetReadOnlyAttribute(name, true));
  // The read-only attribute alone blocks deletion, as on Windows.
  EXPECT_FALSE(DeleteFile(name)) << "a read-only file";
  EXPECT_EQ(LastOsError(), kErrorAccessDenied);
  EXPECT_TRUE(FileExists(name));
  ASSERT_TRUE(SetReadOnlyAttribute(name, false));
  EXPECT_TRUE(DeleteFile(name));
  EXPECT_FALSE(FileExists(name));

  struct Case {
    std::string name;
    uint32_t error;
  };
  const Case failures[] = {{name, kErrorFileNotFound},
                           {dir_.File("missing/x.dat"), kErrorPathNotFound},
                           {dir_.File("sub"), kErrorAccessDenied}};
  for (const Case& c : failures) {
    // Names the failing case in the test output, since three cases share one loop.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DeleteFile(c.name));
    EXPECT_EQ(LastOsError(), c.error);
  }
}

TEST_F(FileSystemTest, RenameMovesAndRefusesToReplace) {
  const std::string source = dir_.File("a.dat");
  const std::string target = dir_.File("b.dat");
  ASSERT_TRUE(MakeFile(source, "a"));
  ASSERT_TRUE(MakeFile(target, "b"));
  // Rename never overwrites: it fails with already-exists and the target keeps its content.
  EXPECT_FALSE(RenameFile(source, target));
  EXPECT_EQ(LastOsError(), kErrorAlreadyExists);
  EXPECT_EQ(Contents(target), "b");
  {
    OsFile open;
    // Even opened with every OpenMode flag false, the file blocks a rename.
    ASSERT_TRUE(open.Open(source, OpenMode{false, false, false}));
    EXPECT_FALSE(RenameFile(source, dir_.File("c.dat"))) << "a file that is open";
    EXPECT_EQ(LastOsError(), kErrorSharingViolation);
  }
  ASSERT_TRUE(RenameFile(source, dir_.File("c.dat")));
  EXPECT_FALSE(FileExists(source));
  EXPECT_EQ(Contents(dir_.File("c.dat")), "a");
  EXPECT_FALSE(RenameFile(source, dir_.File("d.dat")));
  EXPECT_EQ(LastOsError(), kErrorFileNotFound);
  EXPECT_FALSE(RenameFile(target, dir_.File("missing/b.dat")));
  EXPECT_EQ(LastOsError(), kErrorPathNotFound);
  // An existing file is not replaced when its name differs in case only; the file's own name
  // may change its case.
  EXPECT_FALSE(RenameFile(target, dir_.File("C.DAT")));
  EXPECT_EQ(LastOsError(), kErrorAlreadyExists);
  EXPECT_EQ(Contents(dir_.File("c.dat")), "a");
  // B.DAT names b.dat itself, so only its case changes and the rename succeeds.
  ASSERT_TRUE(RenameFile(target, dir_.File("B.DAT")));
  EXPECT_EQ(Contents(dir_.File("B.DAT")), "b");
}

TEST_F(FileSystemTest, CreateDirectoryOnceOnly) {
  EXPECT_TRUE(CreateDirectory(dir_.File("sub")));
  EXPECT_TRUE(fs::is_directory(dir_.File("sub")));
  // A second create of the same directory fails with already-exists, not silently.
  EXPECT_FALSE(CreateDirectory(dir_.File("sub")));
  EXPECT_EQ(LastOsError(), kErrorAlreadyExists);
  EXPECT_FALSE(CreateDirectory(dir_.File("missing/sub")));
  EXPECT_EQ(LastOsError(), kErrorPathNotFound);
}

TEST_F(FileSystemTest, TempDirectoryIsADirectoryEndingInASeparator) {
  std::string temp = TempDirectory();
  ASSERT_FALSE(temp.empty());
  // Either separator is accepted, since the native one differs between the targets.
  EXPECT_TRUE(temp.back() == '/' || temp.back() == '\\');
  EXPECT_TRUE(fs::is_directory(temp));
}

}  // namespace
}  // namespace korvel::platform
