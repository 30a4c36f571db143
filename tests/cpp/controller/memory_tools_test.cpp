// The to-do list and the scratchpad on real files in a throw-away folder,
// and the controller's scratchpad folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include "controller/memory_tools.hpp"
#include "controller/router.hpp"
#include "controller_kit.hpp"
#include "lib/files.hpp"

using namespace an;
using namespace an::controller;
using namespace an::controller::testing;
namespace fs = std::filesystem;

namespace {

// A file that cannot be read shows as '<missing>'; the link cases compare against it to prove that
// the outside file was never created.
std::string file_text(const fs::path& p) { return read_file(p).value_or("<missing>"); }

// Masks off the file-type bits so the result compares directly with 0666 or 0777 less the umask.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The umask can only be read by setting it, so the old mask is put back at once; for umask 022
// this gives 0644 for new files and 0755 for new folders.
mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// A null value leaves 'value' out of the action altogether. The .value() call assumes that routing
// itself succeeds; tool failures come back inside the JSON as status "error".
Json run(ControllerFixture& f, const char* tool, const Json& value) {
  Json action{{"type", tool}};
  if (!value.is_null()) action["value"] = value;
  return route_action(f.c(), action).value();
}

}  // namespace

// A line whose trimmed start is exactly '- [ ]' or '- [x]' gets a '#N. ' prefix and loses its
// indentation, while every other line passes through unchanged. Numbers already written anywhere
// in the text are reserved first, and new items take the lowest free number: with #2 further down,
// the two unnumbered items become #1 and #3.
TEST(TodoList, CheckboxLinesAreNumbered) {
  struct Case {
    const char* name;
    const char* given;
    const char* stored;
  };
  const Case cases[] = {
      {"open, done and other lines", "- [ ] find the form\nnotes\n- [x] open the site",
       "#1. - [ ] find the form\nnotes\n#2. - [x] open the site"},
      {"indented items lose their indentation", "  - [ ] a\n\t- [x] b", "#1. - [ ] a\n#2. - [x] b"},
      {"look-alikes are not items", "* [ ] a\n-[ ] b\n- [X] c\n- [] d", "* [ ] a\n-[ ] b\n- [X] c\n- [] d"},
      {"other lines keep their blanks", "  heading  \n\n- [ ] a", "  heading  \n\n#1. - [ ] a"},
      {"a numbered line is kept and later numbers avoid its number", "#1. - [x] a\n- [ ] b",
       "#1. - [x] a\n#2. - [ ] b"},
      {"a numbered line further down is avoided too", "- [ ] a\n- [ ] b\n#2. - [ ] c",
       "#1. - [ ] a\n#3. - [ ] b\n#2. - [ ] c"},
      {"numbers that collide with nothing stay as they were", "#7. - [ ] a\n- [ ] b", "#7. - [ ] a\n#1. - [ ] b"},
      {"a bare box counts", "- [ ]", "#1. - [ ]"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(number_todo_text(c.given), c.stored);
  }
}

TEST(TodoList, WritesTheWholeFile) {
  ControllerFixture f;
  EXPECT_EQ(run(f, "todo_list", "  - [ ] a\n- [ ] b\n"),
            (Json{{"status", "success"}, {"action", "todo_created"}, {"tool", "todo_list"}, {"message", "todo list saved"}}));
  // The value is trimmed before it is split.
  EXPECT_EQ(file_text(f.c().todo_file), "#1. - [ ] a\n#2. - [ ] b");
  // The file gets the default mode 0666 less the umask, for example 0644 under umask 022.
  EXPECT_EQ(mode_of(f.c().todo_file), 0666 & ~current_umask());

  // Null, empty and 0 all save an empty list instead of failing, unlike the scratchpad, which
  // refuses empty entries.
  for (const Json& empty : {Json(nullptr), Json(""), Json(0)}) {
    EXPECT_EQ(run(f, "todo_list", empty)["message"], "todo list saved");
    EXPECT_EQ(file_text(f.c().todo_file), "");
  }

  // With a folder in the file's place the write fails. The failure comes back as an error status
  // with a null action, and the list is left as it was.
  fs::remove(f.c().todo_file);
  fs::create_directory(f.c().todo_file);  // cannot be written as a file
  EXPECT_EQ(run(f, "todo_list", "- [ ] a"), (Json{{"status", "error"}, {"action", nullptr}, {"tool", "todo_list"},
                                                  {"message", "could not write the todo list"}}));
}

TEST(UpdateTodo, TicksOneNumberedTask) {
  ControllerFixture f;
  const Json marked2{{"status", "success"}, {"action", "todo_updated"}, {"tool", "update_todo"}, {"message", "task #2 marked complete"}};

  EXPECT_EQ(run(f, "update_todo", 2),
            (Json{{"status", "error"}, {"tool", "update_todo"},
                  {"message", "no todo list exists yet, so there is no task #2 to mark - call `todo_list` first, then update it."}}));

  run(f, "todo_list", "- [ ] a\n- [ ] b\n- [ ] c\n- [ ] d\n- [ ] e\n- [ ] f\n- [ ] g\n- [ ] h\n- [ ] i\n- [ ] j");
  EXPECT_EQ(run(f, "update_todo", 2), marked2);
  EXPECT_NE(file_text(f.c().todo_file).find("#2. - [x] b"), std::string::npos);
  const std::string after_first = file_text(f.c().todo_file);
  // Only the digits count, so 'task #2.' names task 2. Ticking it again still succeeds and leaves
  // the file byte-for-byte the same.
  EXPECT_EQ(run(f, "update_todo", "task #2."), marked2) << "ticking a ticked task stays a success";
  EXPECT_EQ(file_text(f.c().todo_file), after_first);

  // Task 1 is not task 10.
  EXPECT_EQ(run(f, "update_todo", "10")["status"], "success");
  const std::string text = file_text(f.c().todo_file);
  // Task numbers are matched whole, so '#10.' is ticked while '#1.' stays open.
  EXPECT_NE(text.find("#10. - [x] j"), std::string::npos);
  EXPECT_NE(text.find("#1. - [ ] a"), std::string::npos);

  // All digits make one number: "1 and 2" is task 12, which no line carries.
  EXPECT_EQ(run(f, "update_todo", "1 and 2"),
            (Json{{"status", "error"}, {"action", nullptr}, {"tool", "update_todo"},
                  {"message", "there is no task #12 in the todo list - use a task number shown in the list"}}));
  // A failed update leaves the file unchanged.
  EXPECT_EQ(file_text(f.c().todo_file), text);
  // A digit run too big for a signed 64-bit number is clamped to 9223372036854775807, which
  // matches no task.
  EXPECT_EQ(run(f, "update_todo", "99999999999999999999999")["message"],
            "there is no task #9223372036854775807 in the todo list - use a task number shown in the list");

  // The value is trimmed before it is quoted. With no digits at all the error has no action field,
  // and a null value is quoted as empty.
  EXPECT_EQ(run(f, "update_todo", " two "),
            (Json{{"status", "error"}, {"tool", "update_todo"}, {"message", "'two' has no task number in it"}}));
  EXPECT_EQ(run(f, "update_todo", nullptr)["message"], "'' has no task number in it");
}

TEST(UpdateTodo, KeepsTheRestOfTheFileAsItWas) {
  ControllerFixture f;
  ASSERT_TRUE(write_file(f.c().todo_file, "# plan\n  #3. - [ ] c - [ ] again\n#4. notes\n"));
  EXPECT_EQ(run(f, "update_todo", 3)["status"], "success");
  EXPECT_EQ(run(f, "update_todo", 4)["status"], "success");  // a line without a box stays the same
  // Indentation and later text on a line survive: ticking #3 changes only its first box, not the
  // trailing '- [ ] again'.
  EXPECT_EQ(file_text(f.c().todo_file), "# plan\n  #3. - [x] c - [ ] again\n#4. notes\n");
}

TEST(Scratchpad, AppendsNumberedNotes) {
  ControllerFixture f;
  const Json recorded{{"status", "success"}, {"tool", "scratchpad"}, {"message", "recorded"}};
  // The note is trimmed and written as '1. ' plus the text on a line of its own.
  EXPECT_EQ(run(f, "scratchpad", "  found the price: 12 EUR  "), recorded);
  EXPECT_EQ(file_text(f.c().milestone_file), "1. found the price: 12 EUR\n");
  EXPECT_EQ(mode_of(f.c().milestone_file), 0666 & ~current_umask());

  ASSERT_TRUE(write_file(f.c().milestone_file, "1. a\r\n\n  \n2. b\r\n"));
  EXPECT_EQ(run(f, "scratchpad", 42), recorded);
  EXPECT_EQ(run(f, "scratchpad", "two\nlines"), recorded);
  // After '1. a' and '2. b' the next numbers are 3 and 4, so blank and white-space-only lines are
  // not counted, and the CRLF endings stay as written. The number 42 is stored as its text. A note
  // with a line break is stored as given, leaving 'lines' unnumbered.
  EXPECT_EQ(file_text(f.c().milestone_file), "1. a\r\n\n  \n2. b\r\n3. 42\n4. two\nlines\n");

  // Null, empty, blank and false are all refused as empty entries, and nothing is written.
  for (const Json& empty : {Json(nullptr), Json(""), Json("   "), Json(false)})
    EXPECT_EQ(run(f, "scratchpad", empty),
              (Json{{"status", "error"}, {"tool", "scratchpad"}, {"message", "empty scratchpad entry"}}));

  fs::remove(f.c().milestone_file);
  fs::create_directory(f.c().milestone_file);
  EXPECT_EQ(run(f, "scratchpad", "x"),
            (Json{{"status", "error"}, {"tool", "scratchpad"}, {"message", "could not write the scratchpad"}}));
}

// Something other than the run's own file in the place of a memory file:
// a link to an outside file that exists (with a task the update could tick)
// or not yet, or a FIFO, with a reader waiting on it or none. Each tool
// answers its error at once, the thing stays in its place, the outside
// stays as it was and a reader gets nothing.
TEST(MemoryFiles, WhatIsNotARegularFileIsAnErrorAndNothingOutsideChanges) {
  enum class Put { LinkToFile, LinkToNothing, Fifo, FifoWithReader };
  struct Case { const char* name; const char* tool; Json value; bool todo; Put put; const char* message; };
  const char* no_list =
      "no todo list exists yet, so there is no task #1 to mark - call `todo_list` first, then update it.";
  const Case cases[] = {
      {"todo_list over a linked file", "todo_list", "- [ ] b", true, Put::LinkToFile, "could not write the todo list"},
      {"todo_list to a new file", "todo_list", "- [ ] b", true, Put::LinkToNothing, "could not write the todo list"},
      {"update_todo through a link", "update_todo", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over a linked file", "scratchpad", "note", false, Put::LinkToFile, "could not write the scratchpad"},
      {"scratchpad to a new file", "scratchpad", "note", false, Put::LinkToNothing, "could not write the scratchpad"},
      {"todo_list into a FIFO", "todo_list", "- [ ] b", true, Put::Fifo, "could not write the todo list"},
      {"todo_list into a FIFO someone reads", "todo_list", "- [ ] b", true, Put::FifoWithReader,
       "could not write the todo list"},
      {"update_todo from a FIFO", "update_todo", 1, true, Put::Fifo, no_list},
      {"scratchpad into a FIFO", "scratchpad", "note", false, Put::Fifo, "could not write the scratchpad"},
      {"scratchpad into a FIFO someone reads", "scratchpad", "note", false, Put::FifoWithReader,
       "could not write the scratchpad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFixture f;
    const fs::path place = c.todo ? f.c().todo_file : f.c().milestone_file;
    const fs::path outside = f.folder.path / "outside.md";
    const bool fifo = c.put == Put::Fifo || c.put == Put::FifoWithReader;
    // The outside file holds an open task #1, so a write through the link or a tick by update_todo
    // would show up as a change. In the LinkToNothing case it is not created, and it must still be
    // missing afterwards.
    if (c.put != Put::LinkToNothing) ASSERT_TRUE(write_file(outside, "#1. - [ ] a\n"));
    if (fifo)
      ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    else
      fs::create_symlink(outside, place);
    UniqueFd reader;
    // The reader opens non-blocking so that the test does not wait for a writer. With a reader
    // present, an open for writing could succeed, so this case cannot pass merely because the open
    // fails.
    if (c.put == Put::FifoWithReader) reader = UniqueFd(::open(place.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const Json r = run(f, c.tool, c.value);
    EXPECT_EQ(r["status"], "error");
    // update_todo answers that no list exists, so a link or FIFO in the list's place counts as no
    // list and is not read.
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(file_text(outside), c.put == Put::LinkToNothing ? "<missing>" : "#1. - [ ] a\n");
    // symlink_status looks at the path itself, so a link is checked as a link and not as its
    // target.
    EXPECT_EQ(fs::symlink_status(place).type(), fifo ? fs::file_type::fifo : fs::file_type::symlink);
    if (reader) {
      char byte;
      // A read result of 0, or -1 with EAGAIN on the non-blocking descriptor, means no byte
      // arrived through the FIFO.
      EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "nothing was written into the FIFO";
    }
  }
}

TEST(Controller, ScratchpadFoldersComeWithTheController) {
  testkit::TempFolder folder("an-scratch");
  auto scanner = browser::make_scanner_state(folder.path / "browser", 9, std::nullopt, false, nullptr);
  auto a = new_action_controller(folder.path, std::nullopt, false, scanner, nullptr);
  ASSERT_TRUE(a) << a.error().message;
  auto b = new_action_controller(folder.path, std::nullopt, false, scanner, nullptr);
  ASSERT_TRUE(b) << "an existing folder is no error";
  EXPECT_EQ((*a)->todo_file, folder.path / "scratchpad" / "todo" / "todo.md");
  EXPECT_EQ((*b)->milestone_file, folder.path / "scratchpad" / "milestone" / "milestone.md");
  EXPECT_TRUE(fs::is_directory((*a)->todo_dir));
  // Folders get 0777 less the umask.
  EXPECT_EQ(mode_of((*a)->milestone_dir), 0777 & ~current_umask());
  EXPECT_FALSE(fs::exists((*a)->todo_file)) << "the files appear with the tools";
  // A new controller starts with an empty element mapping, and set_element_mapping stores what
  // copy_element_mapping later reports.
  EXPECT_EQ(copy_element_mapping(**a), Json::object());

  auto session = new_action_controller(folder.path, "run-7", true, scanner, nullptr);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->todo_file, folder.path / "scratchpad" / "run-7" / "todo" / "todo.md");
  EXPECT_TRUE((*session)->single_tab);

  set_element_mapping(**session, Json{{"1", {{"index", 1}}}});
  EXPECT_EQ(copy_element_mapping(**session), (Json{{"1", {{"index", 1}}}}));

  testkit::TempFolder blocked("an-blocked");
  fs::create_directories(blocked.path);
  // A plain file named 'scratchpad' stands where the folder must go, so construction fails with
  // the OS error kind.
  ASSERT_TRUE(write_file(blocked.path / "scratchpad", "not a folder"));
  auto refused = new_action_controller(blocked.path, std::nullopt, false, scanner, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::OS);
}
