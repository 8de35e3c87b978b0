// File helpers, media types and the dependency store, checked against the
// bytes on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/page-names.hpp"
#include "lisp_env.hpp"

namespace {

namespace fs = std::filesystem;
using mivo::testing::Case;
using mivo::testing::condition_class_of;
using mivo::testing::eval;
using mivo::testing::expect_all;
using mivo::testing::lisp_string;
using mivo::testing::read_site_file;
using mivo::testing::set_mtime;
using mivo::testing::signals;
using mivo::testing::site;
using mivo::testing::write_site_file;

// Gives the stat record of NAME below the site. EXPECT_EQ only records a failure and lets the test
// go on, so after a failed stat the caller receives the zeroed struct, and its later comparisons
// run against zeros rather than against garbage.
struct stat stat_of(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat((site() / name).c_str(), &st), 0) << name;
    return st;
}

// Names in DIRECTORY (below the site) of the temporary files that a whole
// write leaves behind if it does not clean up.
std::vector<std::string> temporaries_in(const std::string& directory) {
    // The directory has to exist: the directory_iterator constructor throws when it cannot open
    // it. The tests therefore create it, or write a file into it, before they ask for leftovers.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(site() / directory)) {
        const std::string name = entry.path().filename().string();
        // Both marks are required, the leading dot and ".mivo-" somewhere in the name, so an
        // ordinary hidden file such as ".htaccess" is not counted as a leftover. The names are
        // collected rather than counted, which leaves the caller free to print them.
        if (name.starts_with(".") && name.find(".mivo-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// Compares the documentation strings word for word, line breaks included, so any edit of a
// docstring on the Lisp side has to be repeated in this table.
TEST(FileHelpers, ExportsAndDocumentation) {
    const std::vector<Case> documentation = {
        {"write-file",
         "Write the string DATA to the file PATH whole (into a temporary file beside\n"
         "it, then renamed over it, so that PATH holds either its old or its new\n"
         "contents) and return DATA.  PATH is relative to the file being evaluated.\n"
         "  (write-file \"notes.txt\" \"Hello\") => \"Hello\""},
        {"read-file",
         "Copy the bytes of the file PATH unchanged to *standard-output*, which is the\n"
         "page while a page is built, and return NIL.\n"
         "  (read-file \"snippet.html\") => NIL"},
        {"read-lisp",
         "Return the first form of the Lisp file PATH, read but not evaluated, or NIL\n"
         "when PATH is NIL, names no file or the file holds no form.  The file is not\n"
         "recorded as an include: a page that reads it is not rebuilt when it changes.\n"
         "  (read-lisp \"menu.lisp\") => ((\"Home\" \"index.html\") (\"Notes\" \"notes/\"))"},
        {"directory-p",
         "Return true when PATHNAME is in directory form (it has no name), as\n"
         "PROBE-FILE and DIRECTORY return directories, and NIL for a file.  The disk\n"
         "is not consulted.\n"
         "  (directory-p #P\"/srv/site/notes/\") => T"},
        {"file-p",
         "Return the name of PATHNAME when it is in file form, and NIL when it is in\n"
         "directory form: the opposite of DIRECTORY-P.  The disk is not consulted.\n"
         "  (file-p #P\"/srv/site/index.lisp\") => \"index\""},
        {"file-size",
         "Return the size of the file PATH in bytes.\n"
         "  (file-size \"logo.svg\") => 1534"},
        {"file-more-recent-p",
         "Return true when the file DEST must be made again from the file SOURCE, as\n"
         "make decides: DEST is missing, or SOURCE is newer (write dates to the\n"
         "nanosecond; where both are whole seconds, as on a file system that keeps no\n"
         "more, the same second counts as newer).\n"
         "  (file-more-recent-p \"index.lisp\" \"index.html\") => NIL"},
        {"truepath-create",
         "Create the file PATH empty unless it exists, and return its truename.\n"
         "  (truepath-create \"notes.txt\") => #P\"/srv/site/notes.txt\""},
        {"list-to-hash",
         "Expand into a form that returns a new hash table filled from LIST-FORM\n"
         "(evaluated), a plain list of keys and values; TEST (not evaluated) is the\n"
         "table's test, EQUAL unless given.\n"
         "  (gethash \"b\" (list-to-hash '(\"a\" 1 \"b\" 2))) => 2"},
        {"hash-to-list",
         "Return the entries of the hash table HASH as a plain list of keys and\n"
         "values, the form that LIST-TO-HASH reads and WRITE-HASH writes.\n"
         "  (hash-to-list (list-to-hash '(\"a\" 1))) => (\"a\" 1)"},
        {"read-hash",
         "Return a new hash table (test EQUAL) of the keys and values in the plain\n"
         "list that the file PATH holds, as WRITE-HASH writes it; an empty file gives\n"
         "an empty table.  The dependency file is read this way.\n"
         "  (hash-table-count (read-hash \"deps.lisp\")) => 12"},
        {"write-hash",
         "Write the hash table HASH to the file PATH, whole, as a plain list of keys\n"
         "and values, one entry a line, for READ-HASH to read back; return no value.\n"
         "  (write-hash (list-to-hash '(\"a\" 1)) \"table.lisp\") => ; no value"},
    };
    // Each name goes through twice: quoted with its package prefix, where the reader upcases it,
    // and as a string for FIND-SYMBOL, which does not upcase and so needs STRING-UPCASE. The
    // second value of FIND-SYMBOL is the symbol's status, :EXTERNAL for an exported one.
    for (const Case& c : documentation) {
        EXPECT_EQ(eval("(documentation 'mivo::" + c.form + " 'function)"), c.expected) << c.form;
        EXPECT_EQ(eval("(nth-value 1 (find-symbol (string-upcase \"" + c.form + "\") \"MIVO\"))"), ":EXTERNAL")
            << c.form;
    }
    // MIME-TYPE is exported while its table stays internal. MACRO-FUNCTION returns a function
    // object with no stable printed form, so AND reduces it to T.
    expect_all({
        {"(nth-value 1 (find-symbol \"MIME-TYPE\" \"MIVO\"))", ":EXTERNAL"},
        {"(nth-value 1 (find-symbol \"+MIME-TYPE-MAP+\" \"MIVO\"))", ":INTERNAL"},
        {"(and (macro-function 'list-to-hash) t)", "T"},
    });
}

TEST(WriteFile, WritesExactlyTheTextAsUtf8) {
    // One write: the file's name, what it holds beforehand (nullopt when it must not exist yet)
    // and the new text. An empty string in the second member would mean something else, an
    // existing file of no bytes.
    struct WriteCase {
        const char* name;
        std::optional<std::string> before;
        std::string data;  // UTF-8, as written on disk
    };
    // "shorter.txt" starts with 22 bytes and ends with 3, so a write that forgot to cut the old
    // file off would leave a tail behind. "lines.txt" holds a bare newline, a carriage return with
    // newline and a tab, which must reach the disk without any newline conversion.
    const WriteCase cases[] = {
        {"new.txt", std::nullopt, "abc"},
        {"shorter.txt", "0123456789\n0123456789\n", "abc"},
        {"emptied.txt", "old", ""},
        {"empty-new.txt", std::nullopt, ""},
        {"utf8.txt", std::nullopt, "café ☃"},
        {"lines.txt", std::nullopt, "a\nb\r\n\tc"},
        {"résumé.txt", std::nullopt, "non-ASCII name"},
    };
    fs::create_directories(site() / "files/write");
    for (const WriteCase& c : cases) {
        const std::string name = std::string("files/write/") + c.name;
        if (c.before) write_site_file(name, *c.before);
        // COPY-SEQ makes a fresh string, so EQ can hold only if WRITE-FILE returns the very object
        // it was given and not an equal copy. The data is spliced between Lisp quotes as it
        // stands: a new case holding a double quote or a backslash would need escaping first.
        EXPECT_EQ(eval("(let ((s (copy-seq \"" + c.data + "\"))) (eq s (write-file \"" + name + "\" s)))"), "T")
            << c.name;
        EXPECT_TRUE(fs::exists(site() / name)) << c.name;
        // Compares bytes, not characters: "café ☃" is 6 characters but 9 bytes on disk, as é takes
        // two and the snowman three.
        EXPECT_EQ(read_site_file(name), c.data) << c.name;
    }
    // Checked once after the loop, as a leftover of any of the writes would still be in the
    // directory by then.
    EXPECT_TRUE(temporaries_in("files/write").empty());
}

TEST(WriteFile, ReplacesAFileWholeAndKeepsItsMode) {
    write_site_file("files/whole/page.html", "old contents");
    ::chmod((site() / "files/whole/page.html").c_str(), 0640);
    // Taken after the chmod, so that the record holds the inode of the file about to be replaced.
    // That file exists until the rename, hence its inode number cannot be given to the temporary
    // file meanwhile.
    const struct stat before = stat_of("files/whole/page.html");
    EXPECT_EQ(eval("(write-file \"files/whole/page.html\" \"new\")"), "new");
    const struct stat after = stat_of("files/whole/page.html");
    // A different inode shows that a new file was renamed over the old one. Writing into the old
    // file in place would give the same contents but keep the number, and a reader could then see
    // half a page.
    EXPECT_NE(before.st_ino, after.st_ino);
    // The mask 07777 drops the file type bits that st_mode also carries, leaving only the
    // permissions. The new inode must have taken over 0640 from the old one, which the umask alone
    // would not give.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_site_file("files/whole/page.html"), "new");

    // A new file gets the mode that the process's umask gives, not a private one.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(eval("(write-file \"files/whole/fresh.html\" \"x\")"), "x");
    // With a umask of 022, for example, 0666 & ~022 is 0644. The umask can be read only by setting
    // it, hence the pair of calls above that sets it to 0 and puts the old value back at once.
    EXPECT_EQ(stat_of("files/whole/fresh.html").st_mode & 07777, 0666u & ~mask);

    // The old text of 500 semicolons is much longer than the 4 bytes that replace it, so leftovers
    // would show. To the Lisp reader it would also be a single comment.
    write_site_file("files/whole/deps.lisp", std::string(500, ';'));
    const struct stat deps_before = stat_of("files/whole/deps.lisp");
    // MULTIPLE-VALUE-LIST turns "no value" into the empty list, printed NIL. A function that
    // returned NIL as a value would give (NIL) instead, so the two can be told apart.
    EXPECT_EQ(eval("(multiple-value-list (write-hash (make-hash-table) \"files/whole/deps.lisp\"))"), "NIL");
    // WRITE-HASH must replace the file by rename just as WRITE-FILE does, and an empty table is
    // stored as an empty line followed by NIL.
    EXPECT_NE(deps_before.st_ino, stat_of("files/whole/deps.lisp").st_ino);
    EXPECT_EQ(read_site_file("files/whole/deps.lisp"), "\nNIL");
    EXPECT_TRUE(temporaries_in("files/whole").empty());
}

TEST(WriteFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string old_text = "old contents \xE2\x98\x83\n";
    fs::create_directories(site() / "files/fail/a-directory");
    // NIL and a list of characters are sequences in Lisp, and a lenient writer could take them for
    // text; both must be refused as not being strings. The last three forms fail on the disk
    // instead: twice the directory is missing, and once the target is itself a directory, which a
    // file cannot be renamed over.
    const std::vector<Case> failures = {
        {"(write-file \"files/fail/keep.txt\" 42)", "type-error"},
        {"(write-file \"files/fail/keep.txt\" nil)", "type-error"},
        {"(write-file \"files/fail/keep.txt\" '(#\\a))", "type-error"},
        {"(write-hash 42 \"files/fail/keep.txt\")", "type-error"},
        {"(write-file \"files/fail/no-such-dir/keep.txt\" \"x\")", "file-error"},
        {"(write-hash (make-hash-table) \"files/fail/no-such-dir/deps.lisp\")", "file-error"},
        {"(write-file \"files/fail/a-directory\" \"x\")", "file-error"},
    };
    // The old file is written anew in each round and its inode read after that, so the comparison
    // covers the failing form alone and no round depends on the one before it.
    for (const Case& c : failures) {
        write_site_file("files/fail/keep.txt", old_text);
        const ino_t inode = stat_of("files/fail/keep.txt").st_ino;
        EXPECT_TRUE(signals(c.form, c.expected));
        EXPECT_EQ(read_site_file("files/fail/keep.txt"), old_text) << c.form;
        // Equal contents are not enough: a writer that replaced the file and then put the old text
        // back would pass the check on the text but change the inode.
        EXPECT_EQ(stat_of("files/fail/keep.txt").st_ino, inode) << c.form;
        EXPECT_TRUE(temporaries_in("files/fail").empty()) << c.form;
        // The missing directory must still be missing: a failed write may not create parents on
        // the way. The directory used as a target must likewise survive, and stay empty, since a
        // temporary file could also have been put inside it.
        EXPECT_FALSE(fs::exists(site() / "files/fail/no-such-dir")) << c.form;
        EXPECT_TRUE(fs::is_directory(site() / "files/fail/a-directory")) << c.form;
        EXPECT_TRUE(fs::is_empty(site() / "files/fail/a-directory")) << c.form;
    }
}

// Builds the form that copies SOURCE into files/read/copy.bin through a binary *standard-output*.
// The handler sits inside WITH-OPEN-FILE, so after a FILE-ERROR the stream is closed normally
// rather than aborted and copy.bin can still be inspected; the form then returns :FILE-ERROR in
// place of NIL. The directory files/read must exist beforehand, and LISP_STRING quotes the name,
// which may hold backslashes.
std::string copy_form(const std::string& source) {
    return "(with-open-file (out \"files/read/copy.bin\" :direction :output :if-exists :supersede"
           "                     :element-type '(unsigned-byte 8))"
           "  (let ((*standard-output* out))"
           "    (handler-case (read-file " +
           lisp_string(source) + ") (file-error () :file-error))))";
}

TEST(ReadFile, CopiesEveryByteToABinaryOutput) {
    std::string every_byte;
    // The counter is an int because a char cannot reach 256, so such a loop would not end. The
    // string holds each byte value once, zero and those that are not valid UTF-8 included, so any
    // decoding on the way would damage it.
    for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
    std::string large;
    // The term i / 256 shifts the pattern by one for each block of 256 bytes: byte 0 is 0 and byte
    // 1 is 7, while byte 256 is (1792 + 1) % 256 = 1. Neighbouring blocks thus differ, and a
    // buffer that is dropped or repeated shows up in the comparison.
    for (int i = 0; i < 200000; ++i) large.push_back(static_cast<char>((i * 7 + i / 256) % 256));
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"empty.bin", ""},
        {"every-byte.bin", every_byte},
        {"crlf.txt", "a\r\nb\n\r\x1a"},
        {"large.bin", large},
        {"bytes-ü.bin", every_byte},
        // Names are data: none of these is a wildcard, an escape or a home.
        {"star*.bin", "star"},
        {"what?.bin", "question"},
        {"~tilde.bin", "tilde"},
        {"back\\slash.bin", "backslash"},
        {"semi;colon.bin", "semicolon"},
        {"[set].bin", "brackets"},
    };
    // copy.bin is shared by the rounds and superseded in each, so the comparison also fails if
    // bytes of the previous, perhaps longer, file remain. The source is written under the same
    // name that goes into the form, so a name taken as a pattern would miss its file.
    for (const auto& c : cases) {
        const std::string name = std::string("files/read/") + c.name;
        write_site_file(name, c.contents);
        EXPECT_EQ(eval(copy_form(name)), "NIL") << c.name;
        EXPECT_EQ(read_site_file("files/read/copy.bin"), c.contents) << c.name;
    }
}

TEST(ReadFile, MissingFileIsAFileErrorBeforeAnyOutput) {
    // Needed when this test runs by itself, since the copy form opens its output in that directory
    // and no source file is written here that would create it.
    fs::create_directories(site() / "files/read");
    // First the class of the condition with no handler around the call; the loop below then checks
    // the same failure while output is redirected.
    EXPECT_TRUE(signals("(read-file \"files/read/missing.bin\")", "file-error"));
    // The two names with wildcard characters match no file and must fail like the plain one, not
    // turn into an empty listing. The last name is an existing directory, which cannot be copied
    // either.
    for (const char* name :
         {"files/read/missing.bin", "files/read/missing*.bin", "files/read/missing?.bin", "files/read/"}) {
        EXPECT_EQ(eval(copy_form(name)), ":FILE-ERROR") << name;
        // An empty copy.bin shows that nothing was written before the error, so a page being built
        // would not be left with part of a file in it.
        EXPECT_EQ(read_site_file("files/read/copy.bin"), "") << name;
    }
}

TEST(ReadFile, EveryReadClosesItsFile) {
    write_site_file("files/read/once.bin", "x");
    // Counts the entries of /proc/self/fd, which exists on Linux. The iterator itself holds a
    // descriptor while it counts, but it does so in both counts, so the comparison is not
    // affected.
    const auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = open_descriptors();
    // A broadcast stream without targets discards what is written to it, so the 300 copies cost no
    // memory. Each round makes one read that succeeds and one that fails on a directory; "(300
    // 300)" proves that both paths really ran, since a descriptor could be lost on either.
    EXPECT_EQ(eval("(let ((*standard-output* (make-broadcast-stream)) (read 0) (failed 0))"
                   "  (dotimes (i 300 (list read failed))"
                   "    (read-file \"files/read/once.bin\")"
                   "    (incf read)"
                   "    (handler-case (read-file \"files/read/\") (file-error () (incf failed)))))"),
              "(300 300)");
    // Exact equality is meant: losing one descriptor per call on one of the two paths would raise
    // the count by 300.
    EXPECT_EQ(open_descriptors(), before);
}

TEST(ReadLisp, FirstObjectOrNil) {
    // Each row gives a file to write and a whole Lisp form rather than only a path, because
    // several rows bind a reader variable around the call. READ-LISP must obey these: "ff" read in
    // base 16 is 15 * 16 + 15 = 255, a symbol lands in the current package, and "near.lisp" is
    // looked for in *DEFAULT-PATHNAME-DEFAULTS*. In "rest-unread.lisp" the second form is broken,
    // yet the result is (A 1), as reading stops after the first.
    const struct {
        const char* name;  // below files/lisp/; nullptr: no file is written
        const char* contents;
        std::string form;
        const char* expected;
    } cases[] = {
        {nullptr, "", "(read-lisp nil)", "NIL"},
        {nullptr, "", "(read-lisp \"files/lisp/missing.lisp\")", "NIL"},
        {"empty.lisp", "", "(read-lisp \"files/lisp/empty.lisp\")", "NIL"},
        {"comments.lisp", " \n; a comment\n#| another |#\n", "(read-lisp \"files/lisp/comments.lisp\")", "NIL"},
        {"two.lisp", "(a 1)\n(b 2)\n", "(read-lisp \"files/lisp/two.lisp\")", "(A 1)"},
        {"rest-unread.lisp", "(a 1) (b", "(read-lisp \"files/lisp/rest-unread.lisp\")", "(A 1)"},
        {"number.lisp", " 42 ; answer", "(read-lisp \"files/lisp/number.lisp\")", "42"},
        {"utf8.lisp", "\"café ☃\"", "(read-lisp \"files/lisp/utf8.lisp\")", "café ☃"},
        {"café.lisp", "(:named)", "(read-lisp \"files/lisp/café.lisp\")", "(:NAMED)"},
        {"package.lisp", "closed-elem",
         "(let ((*package* (find-package \"MIVO\")))"
         "  (package-name (symbol-package (read-lisp \"files/lisp/package.lisp\"))))",
         "MIVO"},
        {"base.lisp", "ff", "(let ((*read-base* 16)) (read-lisp \"files/lisp/base.lisp\"))", "255"},
        {"sub/near.lisp", "near",
         "(let ((*default-pathname-defaults* (truename \"files/lisp/sub/\"))) (read-lisp \"near.lisp\"))", "NEAR"},
    };
    for (const auto& c : cases) {
        // A null name has to be tested first, since adding a null pointer to a std::string is
        // undefined. An empty contents string, by contrast, does write a file, of zero bytes.
        if (c.name) write_site_file(std::string("files/lisp/") + c.name, c.contents);
        EXPECT_EQ(eval(c.form), c.expected) << c.form;
    }
    // Asking for a missing file must not create it, which an open in the wrong mode would do while
    // still returning NIL.
    EXPECT_FALSE(fs::exists(site() / "files/lisp/missing.lisp"));
    // One closing parenthesis is missing, so the form has begun but does not end. That is an
    // END-OF-FILE error, unlike a file with nothing but space and comments, where the end comes
    // before any form and the result is NIL.
    write_site_file("files/lisp/unclosed.lisp", "(a (b c)");
    EXPECT_TRUE(signals("(read-lisp \"files/lisp/unclosed.lisp\")", "end-of-file"));
}

// A batch build looks for a page by the C++ rule and writes it where the
// Lisp rule says: both must name the same file.
TEST(PageNames, TheLispAndTheCppRulesNameTheSamePage) {
    // The sources are chosen for the places where two rules could part: more than one dot in the
    // name, a leading dot, two dots in a row, wildcard characters, and a directory whose own name
    // ends in ".lisp".
    for (const std::string source : {"/srv/site/index.lisp", "/srv/site/posts/a.b.lisp", "/srv/site/.hidden.lisp",
                                     "/srv/site/a..lisp", "/srv/site/x*y~.lisp", "/srv/site/dir.lisp/page.lisp"}) {
        // The Lisp side goes from name to pathname, to the page's pathname and back to a name, so
        // an error in either conversion shows here as well as one in the rule itself.
        EXPECT_EQ(eval("(mivo::pathname-file-name (mivo::generated-page (mivo::file-name-pathname " +
                       lisp_string(source) + ")))"),
                  mivo::generated_page_of(source))
            << source;
    }
}

TEST(PathnameKinds, DirectoryFormHasNoName) {
    // Only the rows that call TRUENAME need this directory. The others name paths that need not
    // exist, as the answer follows from the form of the pathname: "a/b" counts as a file for want
    // of a final slash, whereas TRUENAME of "files/kinds" comes back in directory form although no
    // slash was given.
    fs::create_directories(site() / "files/kinds");
    expect_all({
        {"(list (directory-p \"a/b/\") (file-p \"a/b/\"))", "(T NIL)"},
        {"(list (directory-p \"a/b\") (file-p \"a/b\"))", "(NIL \"b\")"},
        {"(list (directory-p #p\"/x/y.html\") (file-p #p\"/x/y.html\"))", "(NIL \"y\")"},
        {"(list (directory-p (truename \"files/kinds\")) (file-p (truename \"files/kinds\")))", "(T NIL)"},
        {"(list (directory-p \"/\") (file-p \"/\"))", "(T NIL)"},
    });
}

TEST(FileSize, CountsBytes) {
    write_site_file("files/size/empty", "");
    // 70000 is above 65535, so a size squeezed into sixteen bits would come out wrong.
    write_site_file("files/size/large", std::string(70000, 'x'));
    // The rows that write first also show that WRITE-FILE has finished with the file when it
    // returns: a size asked for at once is already complete. The row with "café ☃" gives 9, the
    // bytes, where counting characters would give 6.
    expect_all({
        {"(file-size \"files/size/empty\")", "0"},
        {"(progn (write-file \"files/size/abc\" \"abc\") (file-size \"files/size/abc\"))", "3"},
        {"(progn (write-file \"files/size/utf8\" \"café ☃\") (file-size \"files/size/utf8\"))", "9"},
        {"(file-size \"files/size/large\")", "70000"},
    });
    EXPECT_TRUE(signals("(file-size \"files/size/missing\")", "file-error"));
}

TEST(FileMoreRecentP, ComparesTheWriteDatesToTheNanosecond) {
    // A fixed date far from the present, so no result depends on when the test runs. The digit
    // separators need no more than C++14.
    constexpr time_t base = 1'600'000'000;
    // The write dates of one pair of files as seconds and nanoseconds, and the answer expected for
    // it. The nanoseconds are ignored where the seconds are nullopt, since no file is written
    // then.
    struct TimeCase {
        const char* name;
        std::optional<time_t> source;  // nullopt: the file is missing
        long source_nanoseconds;
        std::optional<time_t> dest;
        long dest_nanoseconds;
        const char* expected;
    };
    // The rule in numbers: at .500000001 against .500000000 the source is newer, giving T, and at
    // .5 against .5 it is not, giving NIL. Only when both fractions are zero does equality give T,
    // because making a page once too often is cheaper than keeping a stale one. A missing
    // destination gives T whatever the source is.
    const TimeCase cases[] = {
        // Whole seconds both, as a file system keeps that has no finer dates:
        // the same second cannot tell which was written first.
        {"equal-whole-seconds", base, 0, base, 0, "T"},
        {"source-one-second-newer", base + 1, 0, base, 0, "T"},
        {"source-older", base - 1, 0, base, 0, "NIL"},
        {"later-in-the-same-second", base, 900'000'000, base, 0, "T"},
        {"a-nanosecond-later", base, 500'000'001, base, 500'000'000, "T"},
        {"equal-nanoseconds", base, 500'000'000, base, 500'000'000, "NIL"},
        {"earlier-in-the-same-second", base, 100'000'000, base, 900'000'000, "NIL"},
        {"dest-missing", base, 0, std::nullopt, 0, "T"},
        {"both-missing", std::nullopt, 0, std::nullopt, 0, "T"},
    };
    // Each case has its own pair of file names, so that the missing files really are missing and
    // no date carries over from an earlier case.
    for (const TimeCase& c : cases) {
        const std::string source = std::string("files/time/") + c.name + ".lisp";
        const std::string dest = std::string("files/time/") + c.name + ".html";
        if (c.source) {
            write_site_file(source, "s");
            // The date is set after the file is written, as writing would move it to the present
            // again.
            set_mtime(source, *c.source, c.source_nanoseconds);
        }
        if (c.dest) {
            write_site_file(dest, "d");
            set_mtime(dest, *c.dest, c.dest_nanoseconds);
        }
        EXPECT_EQ(eval("(file-more-recent-p \"" + source + "\" \"" + dest + "\")"), c.expected) << c.name;
    }
    // The mirror image of "both-missing" above: with the destination present its age must be
    // compared, and a source that does not exist has no date to compare. This has to signal an
    // error rather than answer NIL, which would read as "up to date".
    write_site_file("files/time/present.html", "d");
    EXPECT_TRUE(signals("(file-more-recent-p \"files/time/absent.lisp\" \"files/time/present.html\")", "error"));
}

TEST(TruepathCreate, KeepsAnExistingFileAndCreatesAMissingOneEmpty) {
    write_site_file("files/create/existing.lisp", "(keep)");
    // A date well in the past, so that even a rewrite with the same contents would be visible in
    // the check after the loop.
    set_mtime("files/create/existing.lisp", 1'500'000'000);
    const struct {
        const char* name;
        const char* contents;  // after the call
    } cases[] = {
        {"existing.lisp", "(keep)"},
        {"created.lisp", ""},
        {"neu-ä.lisp", ""},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("files/create/") + c.name;
        // Looks for the returned pathname in a fresh DIRECTORY listing with EQUAL. It has to be a
        // truename in the same form as the listing gives, or tables keyed by such names would miss
        // their entries. MEMBER returns the rest of the list, which AND reduces to T.
        EXPECT_EQ(eval("(let ((p (truepath-create \"" + name +
                       "\")))"
                       "  (list (pathnamep p) (first (pathname-directory p))"
                       "        (and (member p (directory \"files/create/*.lisp\") :test #'equal) t)))"),
                  "(T :ABSOLUTE T)")
            << c.name;
        EXPECT_TRUE(fs::is_regular_file(site() / name)) << c.name;
        // The file that existed keeps its text and the created ones are empty, so creation may not
        // truncate.
        EXPECT_EQ(read_site_file(name), c.contents) << c.name;
    }
    // The old write date proves that the existing file was not opened and written again, which
    // would make it look newer than the pages built from it.
    EXPECT_EQ(stat_of("files/create/existing.lisp").st_mtime, 1'500'000'000);
    EXPECT_TRUE(signals("(truepath-create \"files/create/no-such-dir/x.lisp\")", "file-error"));
    // Only the file itself may be created; a missing parent directory stays missing and leads to
    // the error above.
    EXPECT_FALSE(fs::exists(site() / "files/create/no-such-dir"));
}

TEST(MimeType, MediaTypeFromTheExtension) {
    // The first member is a piece of Lisp source, not a bare name, which is why strings carry
    // their own escaped quotes: this lets pathname literals and calls stand in the same table. The
    // rows cover extensions in mixed case, the last extension of several, and names with none,
    // such as "README", ".htaccess", "x." and directories, which fall back to
    // application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"index.html\"", "text/html"},
        {"\"INDEX.HTML\"", "text/html"},
        {"\"page.Htm\"", "text/html"},
        {"\"photo.jpe\"", "image/jpeg"},
        {"\"logo.svgz\"", "image/svg+xml"},
        {"\"setup.exe\"", "application/x-msdownload"},
        {"\"core.dump\"", "application/octet-stream"},
        {"\"archive.tar.gz\"", "application/octet-stream"},
        {"\"README\"", "application/octet-stream"},
        {"\"index.lisp\"", "application/octet-stream"},
        {"\"x.\"", "application/octet-stream"},
        {"\".htaccess\"", "application/octet-stream"},
        {"\"style.css\"", "text/css"},
        {"\"app.js\"", "application/javascript"},
        {"\"notes.txt\"", "text/plain"},
        {"\"font.woff\"", "application/x-font-woff"},
        {"\"clip.MP4\"", "video/mp4"},
        {"\"mail.eml\"", "message/rfc822"},
        {"\"talk.ice\"", "x-conference/x-cooltalk"},
        {"\"a/b.c/\"", "application/octet-stream"},
        {"#p\"/srv/site/docs/\"", "application/octet-stream"},
        {"(make-pathname :name \"x\" :type \"PNG\")", "image/png"},
        {"(truename \"files/\")", "application/octet-stream"},
        {"\"café.pdf\"", "application/pdf"},
    };
    // TRUENAME signals an error for a path that does not exist, and one row calls it on "files/".
    fs::create_directories(site() / "files");
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(eval("(mime-type " + argument + ")"), expected) << argument;
    }
    EXPECT_TRUE(signals("(mime-type 42)", "type-error"));
}

TEST(MimeType, TheTableIsAConstantEqualTableOfTypePairs) {
    // The long forms guard the whole table rather than samples. The first collects the keys that
    // break the shape (1 to 11 characters, lower case, digits, "-" or "_", with a list of two
    // symbols as value), so NIL means none did. The last counts entries by major type, and its
    // numbers add up to the table's size: 654 + 61 + 54 + 51 + 41 + 13 + 6 + 2 + 1 = 883. No two
    // counts are equal, so the sorted order is fixed. A change to the table must update all these
    // figures together.
    expect_all({
        {"(constantp 'mivo::+mime-type-map+)", "T"},
        {"(hash-table-p mivo::+mime-type-map+)", "T"},
        {"(hash-table-test mivo::+mime-type-map+)", "EQUAL"},
        {"(hash-table-count mivo::+mime-type-map+)", "883"},
        {"(documentation 'mivo::+mime-type-map+ 'variable)", "Web server mime-type map."},
        {"(let (bad) (maphash (lambda (k v) (unless (and (stringp k) (<= 1 (length k) 11)"
         "                                              (every (lambda (c) (or (lower-case-p c) (digit-char-p c)"
         "                                                                     (find c \"-_\")))"
         "                                                     k)"
         "                                              (consp v) (= (length v) 2) (every #'symbolp v))"
         "                                   (push k bad)))"
         "                   mivo::+mime-type-map+)"
         "  bad)",
         "NIL"},
        {"(let (types) (maphash (lambda (k v) (declare (ignore k))"
         "                        (pushnew (format nil \"~(~a/~a~)\" (first v) (second v)) types :test #'string=))"
         "                      mivo::+mime-type-map+)"
         "  (length types))",
         "688"},
        {"(let ((counts '())) (maphash (lambda (k v) (declare (ignore k))"
         "                              (let ((cell (assoc (symbol-name (first v)) counts :test #'string=)))"
         "                                (if cell"
         "                                    (incf (cdr cell))"
         "                                    (push (cons (symbol-name (first v)) 1) counts))))"
         "                            mivo::+mime-type-map+)"
         "  (sort counts #'> :key #'cdr))",
         "((\"APPLICATION\" . 654) (\"TEXT\" . 61) (\"IMAGE\" . 54) (\"VIDEO\" . 51) (\"AUDIO\" . 41)"
         " (\"MODEL\" . 13) (\"CHEMICAL\" . 6) (\"MESSAGE\" . 2) (\"X-CONFERENCE\" . 1))"},
    });
}

TEST(ListToHash, BuildsATableFromAPlainList) {
    // COPY-SEQ makes keys that are equal but not identical to the stored ones, so they are found
    // under EQUAL and missed under EQ. A key given twice keeps its last value, and a final key
    // without a value is stored with NIL, which the second value of GETHASH tells apart from
    // absence. The counter N must end at 1, since a macro could easily evaluate its list form
    // twice, and the two calls of MAKE must yield separate tables.
    expect_all({
        {"(let ((h (list-to-hash '(\"a\" 1 \"b\" 2))))"
         "  (list (gethash (copy-seq \"a\") h) (gethash (copy-seq \"b\") h) (hash-table-test h) (hash-table-count h)))",
         "(1 2 EQUAL 2)"},
        {"(let ((h (list-to-hash '(\"a\" 1 \"b\" 2) :test eq)))"
         "  (list (gethash (copy-seq \"a\") h) (gethash (copy-seq \"b\") h) (hash-table-test h) (hash-table-count h)))",
         "(NIL NIL EQ 2)"},
        {"(hash-table-test (list-to-hash nil :test eql))", "EQL"},
        {"(gethash 'a (list-to-hash '(a 1 b 2 a 3)))", "3"},
        {"(let ((h (list-to-hash '(a 1 c)))) (list (multiple-value-list (gethash 'c h)) (hash-table-count h)))",
         "((NIL T) 2)"},
        {"(hash-table-count (list-to-hash nil))", "0"},
        {"(let ((n 0)) (list-to-hash (progn (incf n) (list 'a 1 'b 2))) n)", "1"},
        {"(flet ((make () (list-to-hash '(a 1)))) (eq (make) (make)))", "NIL"},
    });
    // An unknown keyword has to be refused while the macro is expanded, before any table is made.
    // Which condition class is signalled is left open; the test asks only that there is one.
    EXPECT_NE(condition_class_of("(macroexpand '(list-to-hash '(a 1) :size 10))"), "no condition");
}

TEST(HashToList, GivesKeysAndValuesAlternately) {
    // Zero covers the empty table, for which the expected result is "(0 T T)"; 100 entries are
    // enough to make the order of the keys unlikely to follow insertion by chance.
    for (int n : {0, 1, 5, 100}) {
        const std::string table =
            "(let ((h (make-hash-table))) (dotimes (i " + std::to_string(n) + ") (setf (gethash i h) (* i i))) h)";
        // Hash tables promise no order, so the test does not expect one. It checks that each value
        // is the square of the key before it, which fails if keys and values get out of step, and
        // that the sorted keys are 0 to n - 1. For n = 5 the list has 10 elements.
        EXPECT_EQ(eval("(let ((l (hash-to-list " + table +
                       ")))"
                       "  (list (length l)"
                       "        (loop for (k v) on l by #'cddr always (eql v (* k k)))"
                       "        (equal (sort (loop for k in l by #'cddr collect k) #'<)"
                       "               (loop for i below " +
                       std::to_string(n) + " collect i))))"),
                  "(" + std::to_string(2 * n) + " T T)")
            << n;
    }
    // Keys and values must be the stored objects themselves, not copies, while the list around
    // them is new at each call: a caller may then change the list without harming the table.
    expect_all({
        {"(hash-to-list (make-hash-table))", "NIL"},
        {"(let* ((k (list 1)) (v (list 2)) (h (make-hash-table)))"
         "  (setf (gethash k h) v)"
         "  (let ((l (hash-to-list h))) (list (eq (first l) k) (eq (second l) v) (eq l (hash-to-list h)))))",
         "(T T NIL)"},
    });
}

// Tables to store, each as a form, and the file each is written to.
struct StoreCase {
    // Added to a prefix to make the path, so the names must differ from one another.
    const char* name;
    std::string table;
};

// "many.lisp" gives page number i the includes part-0 up to i mod 4 - 1: page 7 has three, while
// pages 0, 4 and 8 have none and are stored with NIL. The table thus mixes empty and filled
// include lists over 12 entries.
const StoreCase kStoreCases[] = {
    {"empty.lisp", "(make-hash-table :test 'equal)"},
    {"two.lisp",
     "(list-to-hash (list #p\"/srv/site/index.lisp\""
     "                    (list #p\"/srv/site/menu.lisp\" #p\"/srv/site/footer.lisp\")"
     "                    #p\"/srv/site/news.lisp\" nil))"},
    {"many.lisp",
     "(let ((h (make-hash-table :test 'equal)))"
     "  (dotimes (i 12 h)"
     "    (setf (gethash (pathname (format nil \"/srv/site/page-~d.lisp\" i)) h)"
     "          (loop for j below (mod i 4)"
     "                collect (pathname (format nil \"/srv/site/inc/part-~d.lisp\" j))))))"},
};

TEST(DependencyStore, FileIsAnEmptyLineAndThePlainListWithNothingAfterIt) {
    fs::create_directories(site() / "files/store");
    for (const StoreCase& c : kStoreCases) {
        const std::string path = std::string("files/store/layout-") + c.name;
        // Reads the file back as plain data and compares it with HASH-TO-LIST of the same table.
        // EQUAL on lists also compares the order, so writing has to walk the table in the same
        // order as HASH-TO-LIST does.
        EXPECT_EQ(eval("(let ((h " + c.table +
                       "))"
                       "  (write-hash h \"" +
                       path +
                       "\")"
                       "  (equal (read-lisp \"" +
                       path + "\") (hash-to-list h)))"),
                  "T")
            << c.name;
        // Goes to the bytes because the Lisp reader skips white space: the comparison above would
        // pass with or without the first line break and with any trailing space.
        const std::string text = read_site_file(path);
        EXPECT_TRUE(text.starts_with("\n")) << c.name;
        EXPECT_FALSE(text.ends_with("\n") || text.ends_with(" ")) << c.name;
    }
}

TEST(DependencyStore, AMapReadBackIsEqualToTheOneWritten) {
    write_site_file("files/store/site/index.lisp", "");
    write_site_file("files/store/site/ménu.lisp", "");
    write_site_file("files/store/site/pâge ☃.lisp", "");
    write_site_file(R"(files/store/site/quote"back\slash.lisp)", "");
    // Keys are truenames from a listing, as the builder records them; a
    // fresh listing after loading must find every entry.
    const std::string listing = "(directory \"files/store/site/*.lisp\")";
    // Each file is mapped to the files after it in the listing, so the four entries hold lists of
    // 3, 2, 1 and 0 pathnames. The last one is NIL, and MULTIPLE-VALUE-LIST is compared with (rest
    // T) so that a stored NIL is not mistaken for a missing key. A fifth entry with a string key
    // and a mixed list shows that the store is not bound to pathnames, hence 4 files but 5
    // entries.
    EXPECT_EQ(eval("(let ((h (make-hash-table :test 'equal)) (files " + listing +
                   "))"
                   "  (loop for (file . rest) on files do (setf (gethash file h) rest))"
                   R"lisp(  (setf (gethash "a\"b\\c" h) '(1 "☃")))lisp"
                   "  (write-hash h \"files/store/round-trip.lisp\")"
                   "  (let ((loaded (read-hash \"files/store/round-trip.lisp\")) (fresh " +
                   listing +
                   "))"
                   "    (list (length fresh) (hash-table-count loaded) (hash-table-test loaded)"
                   "          (loop for (file . rest) on fresh"
                   "                always (equal (multiple-value-list (gethash file loaded)) (list rest t)))"
                   R"lisp(          (gethash (copy-seq "a\"b\\c") loaded)))))lisp"),
              "(4 5 EQUAL T (1 \"☃\"))");
}

// Only the last dot separates the type, so "b*c.tar.gz" becomes "b*c.tar" and "gz", and a dot at
// the very start separates nothing. The loop at the end turns names into pathnames and back;
// "/r/x." comes back whole only because an empty type is kept distinct from no type at all.
TEST(FileNames, PathnamesAreMadeFromTheBytesOfTheirNames) {
    // Nothing in a name is syntax: no wildcard, escape, home directory or host.
    expect_all({
        {"(let ((p (mivo::file-name-pathname \"/r/~nobody/faq?/b*c.tar.gz\")))"
         "  (list (pathname-directory p) (pathname-name p) (pathname-type p)))",
         "((:ABSOLUTE \"r\" \"~nobody\" \"faq?\") \"b*c.tar\" \"gz\")"},
        {R"lisp((pathname-name (mivo::file-name-pathname "/r/back\\slash.lisp")))lisp", R"(back\slash)"},
        {"(pathname-name (mivo::file-name-pathname \"/r/.htaccess\"))", ".htaccess"},
        {"(pathname-directory (mivo::file-name-pathname \"/SYS:a;b/\"))", "(:ABSOLUTE \"SYS:a;b\")"},
        {R"lisp((loop for name in '("/r/what?.lisp" "/r/x." "/r/d/" "/" "/r/a\\b"))lisp"
         "      always (string= (mivo::pathname-file-name (mivo::file-name-pathname name)) name))",
         "T"},
    });
}

TEST(FileNames, ALeafPathnameIsTheOneMakePathnameMakesInItsDirectory) {
    // The name from START split into name and type, in the directory of
    // the pathname given; arguments of other kinds refused.
    struct Case {
        const char* name;
        // Index of the first character after the directory part. In "/r/d.x/README" it is 7, which
        // puts the dot of the directory before START, where it must not be taken for the start of
        // a type.
        int start;
        const char* parts;  // the pathname's name and type
    };
    const Case cases[] = {
        {"/r/d/page.lisp", 5, R"(("page" "lisp"))"},   {"/r/d/b*c.tar.gz", 5, R"(("b*c.tar" "gz"))"},
        {"/r/d/.htaccess", 5, R"((".htaccess" NIL))"}, {"/r/d/x.", 5, R"(("x" ""))"},
        {"/r/d/README", 5, R"(("README" NIL))"},       {"/r/d.x/README", 7, R"(("README" NIL))"},
        {"page.lisp", 0, R"(("page" "lisp"))"},        {"/r/d/café.md", 5, R"(("café" "md"))"},
    };
    // The directory passed in is /r/d/ in each round, even where the name itself begins otherwise:
    // the directory of the result comes from that argument and the text before START is not used.
    // The comparison with MAKE-PATHNAME includes the version :NEWEST, because a pathname that
    // differed in a component could fail as a hash key although it printed alike.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(std::string("(let* ((directory (mivo::file-name-pathname \"/r/d/\"))"
                                   "       (p (mivo::%leaf-pathname \"") +
                       c.name + "\" " + std::to_string(c.start) +
                       " directory)))"
                       "  (list (list (pathname-name p) (pathname-type p))"
                       "        (equal p (make-pathname :name (pathname-name p) :type (pathname-type p)"
                       "                                :version :newest :defaults directory))))"),
                  std::string("(") + c.parts + " T)")
            << c.name;
    }
    // A symbol in place of the name, a start of 2 in a string of one character, and a string in
    // place of the directory pathname. The start beyond the end is also reported as a TYPE-ERROR,
    // not read past the string.
    for (const char* form : {"(mivo::%leaf-pathname 'a 0 #p\"/r/\")", "(mivo::%leaf-pathname \"a\" 2 #p\"/r/\")",
                             "(mivo::%leaf-pathname \"a\" 0 \"/r/\")"}) {
        EXPECT_TRUE(signals(form, "type-error")) << form;
    }
}

TEST(FileNames, APrintableNameEscapesControlsAndBytesThatAreNotUtf8) {
    // In these strings one character stands for one byte of the name. A lone E9 is not valid UTF-8
    // and is escaped, while the two bytes that %FILE-NAME-BYTES makes of ü form a valid sequence
    // and are shown as the letter. C2 9B is valid UTF-8 too, but it encodes the control character
    // U+009B, so it comes out as two escapes; checking for valid UTF-8 alone would let it through
    // to a terminal.
    expect_all({
        {"(mivo::%printable-file-name \"sub/page.html\")", "sub/page.html"},
        {"(mivo::%printable-file-name (format nil \"a~cb~c\" (code-char 10) (code-char 13)))", "a\\x0Ab\\x0D"},
        {"(mivo::%printable-file-name (format nil \"~c[2J~c\" (code-char 27) (code-char 127)))", "\\x1B[2J\\x7F"},
        {"(mivo::%printable-file-name (format nil \"caf~c\" (code-char #xE9)))", "caf\\xE9"},
        {"(mivo::%printable-file-name (mivo::%file-name-bytes \"men\u00fc\"))", "men\u00fc"},
        {"(mivo::%printable-file-name (format nil \"~c~c\" (code-char #xC2) (code-char #x9B)))", "\\xC2\\x9B"},
    });
}

// EQUAL between the native result and that of JOINED-FILE-NAME covers "..", a relative name, a
// bare directory, a byte beyond ASCII, wild components and a pathname without directory or type.
// Both have to be changed together, as either may supply a name.
TEST(FileNames, TheNativeJoinOfAPathnameIsTheLispOne) {
    // Made from names and from components; the native gives NIL only where
    // a component is of a kind it leaves to Lisp.
    expect_all({
        {"(loop for p in (list (mivo::file-name-pathname \"/r/a/../b.lisp\")"
         "                     (mivo::file-name-pathname \"rel/x\")"
         "                     (mivo::file-name-pathname \"/r/d/\")"
         "                     (mivo::file-name-pathname \"/r/caf\u00e9.md\")"
         "                     (make-pathname :directory '(:absolute \"a\" :up :wild :wild-inferiors) :name :wild "
         ":type \"l\")"
         "                     (make-pathname :directory nil :name \"n\" :type nil))"
         "      always (equal (mivo::%pathname-file-name p) (mivo::joined-file-name p #'identity)))",
         "T"},
        {"(mivo::%pathname-file-name (make-pathname :directory '(:relative \"a\") :name :wild :type :wild))", "a/*.*"},
        {"(mivo::%pathname-file-name \"/not/a/pathname\")", "NIL"},
    });
}

TEST(Text, CharIndexFindsOneCharacterBetweenBounds) {
    // The start is included, the end is not, and the result counts from the beginning of the
    // string: from 2 the "b" of "abcb" is found at 3, but with an end of 3 only "c" is searched. A
    // start equal to the length is an empty range and gives NIL, not an error.
    expect_all({
        {"(mivo::char-index #\\b \"abcb\" 0)", "1"},
        {"(mivo::char-index #\\b \"abcb\" 2)", "3"},
        {"(mivo::char-index #\\b \"abcb\" 2 3)", "NIL"},
        {"(mivo::char-index #\\b \"abcb\" 4)", "NIL"},
        {"(mivo::last-char-index #\\b \"abcb\")", "3"},
        {"(mivo::last-char-index #\\b \"abcb\" 0 3)", "1"},
        {"(mivo::last-char-index #\\x \"abcb\")", "NIL"},
        // An extended string, and a character beyond Latin-1.
        {"(mivo::char-index (code-char 9731) (format nil \"a~cb\" (code-char 9731)) 0)", "1"},
    });
    // Bounds are checked, not clipped: a start after the end and an end of 9 in a string of 3 are
    // both errors. So is a string of one character where a character is expected.
    EXPECT_TRUE(signals("(mivo::char-index #\\a \"abc\" 2 1)", "error"));
    EXPECT_TRUE(signals("(mivo::char-index #\\a \"abc\" 0 9)", "error"));
    EXPECT_TRUE(signals("(mivo::char-index \"a\" \"abc\" 0)", "error"));
}

// The six names are mapped to the names after them, so each but the first is written both as a key
// and inside include lists, and the last key holds NIL. The lookup uses the pathnames made before
// writing, which the loaded ones must equal.
TEST(DependencyStore, NamesOfEveryKindSurviveTheFile) {
    // Wildcards, backslashes, quotes, a name that is not UTF-8 (byte E9) and
    // one that is (C3 A9), in keys and include lists.
    EXPECT_EQ(eval(R"lisp((let* ((names (list "/r/what?.lisp" "/r/b*c.lisp" "/r/back\\sl\"ash.lisp")lisp"
                   R"lisp(                    "/r/~nobody/x.lisp" (format nil "/r/caf~c.lisp" (code-char 233)))lisp"
                   R"lisp(                    (format nil "/r/caf~c~c.lisp" (code-char 195) (code-char 169)))))lisp"
                   "       (paths (mapcar #'mivo::file-name-pathname names))"
                   "       (h (make-hash-table :test 'equal)))"
                   "  (loop for (path . rest) on paths do (setf (gethash path h) rest))"
                   "  (write-hash h \"files/store/odd-names.lisp\")"
                   "  (let ((loaded (read-hash \"files/store/odd-names.lisp\")))"
                   "    (list (hash-table-count loaded)"
                   "          (loop for (path . rest) on paths"
                   "                always (equal (multiple-value-list (gethash path loaded)) (list rest t))))))"),
              "(6 T)");
    // The round trip alone would also pass with another way of writing, so the text is pinned as
    // well. The byte E9 appears as the four characters \xE9, the pair C3 A9 stays as it is since
    // it is valid UTF-8, and a backslash and a quote each get a backslash before them.
    const std::string text = read_site_file("files/store/odd-names.lisp");
    EXPECT_NE(text.find(R"(caf\xE9.lisp)"), std::string::npos) << text;
    EXPECT_NE(text.find("caf\xC3\xA9.lisp"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(back\\sl\"ash.lisp)"), std::string::npos) << text;
}

TEST(DependencyStore, ReadHashOfEachKindOfFile) {
    // READ-HASH treats "nothing there" gently: NIL, a missing file, an empty file and a stored NIL
    // all give an empty EQUAL table. The remaining rows follow the rules of LIST-TO-HASH, so in
    // "(a 1 a 2)" the later value wins and "(a 1 k2)" stores K2 with NIL. In "two-lists.lisp" only
    // the first form counts.
    const struct {
        const char* name;  // below files/hash/; nullptr: no file is written
        const char* contents;
        std::string path;      // the argument of read-hash
        const char* key;       // looked up in the table read
        const char* expected;  // count, test, and the lookup's two values
    } cases[] = {
        {nullptr, "", "nil", "a", "(0 EQUAL NIL NIL)"},
        {nullptr, "", "\"files/hash/missing.lisp\"", "a", "(0 EQUAL NIL NIL)"},
        {"empty.lisp", "", "\"files/hash/empty.lisp\"", "a", "(0 EQUAL NIL NIL)"},
        {"nil.lisp", "\nNIL", "\"files/hash/nil.lisp\"", "a", "(0 EQUAL NIL NIL)"},
        {"duplicate.lisp", "(a 1 a 2)", "\"files/hash/duplicate.lisp\"", "a", "(1 EQUAL 2 T)"},
        {"odd.lisp", "(a 1 k2)", "\"files/hash/odd.lisp\"", "k2", "(2 EQUAL NIL T)"},
        {"two-lists.lisp", "(a 1)\n(b 2)", "\"files/hash/two-lists.lisp\"", "a", "(1 EQUAL 1 T)"},
        {"strings.lisp", "(\"x\" 1)", "\"files/hash/strings.lisp\"", "(copy-seq \"x\")", "(1 EQUAL 1 T)"},
    };
    for (const auto& c : cases) {
        if (c.name) write_site_file(std::string("files/hash/") + c.name, c.contents);
        // A key beginning with a parenthesis is a form to evaluate, here a fresh copy of a string
        // that only an EQUAL table can find; any other key is a symbol and gets a quote.
        const std::string key = c.key[0] == '(' ? c.key : std::string("'") + c.key;
        // LIST* puts the two values of GETHASH straight after the count and the test, so "NIL NIL"
        // means that the key is absent and "NIL T" that it is stored with NIL.
        EXPECT_EQ(eval("(let ((h (read-hash " + c.path +
                       ")))"
                       "  (list* (hash-table-count h) (hash-table-test h)"
                       "         (multiple-value-list (gethash " +
                       key + " h))))"),
                  c.expected)
            << c.path;
    }

    // Damaged files must be reported, not read as an empty or partial table, since that would
    // silently lose dependencies. "cut-short.lisp" stops in the middle of a name, as an
    // interrupted write might leave it. In "(a 1 b . c)" the list ends in an atom just where the
    // value of B should be.
    const struct {
        const char* name;
        const char* contents;
        const char* condition;
    } errors[] = {
        {"cut-short.lisp", "\n(#P\"/srv/site/index.lisp\" (#P\"/srv/site/menu", "end-of-file"},
        {"number.lisp", "42", "type-error"},
        {"string.lisp", "\"text\"", "type-error"},
        {"dotted-odd.lisp", "(a 1 b . c)", "type-error"},
    };
    for (const auto& e : errors) {
        write_site_file(std::string("files/hash/") + e.name, e.contents);
        EXPECT_TRUE(signals("(read-hash \"files/hash/" + std::string(e.name) + "\")", e.condition)) << e.name;
    }
}

TEST(DependencyStore, ANameReadAsItIsOrThroughEscapesIsOnePathname) {
    // The same file named with \xHH escapes, as plain text and with an empty
    // part; a name holding an escaped quote.
    write_site_file("files/hash/forms.lisp",
                    "\n(#P\"/srv/site/caf\\xC3\\xA9.lisp\" (#P\"/srv/site/café.lisp\" #P\"/srv/site//café.lisp\")"
                    "\n #P\"/srv/site/a\\\"b.lisp\" (#P\"/srv/site/a\\\"b.lisp\"))");
    // Beyond being equal, the names of one file must be a single object: EQ holds between the key
    // and the first entry of its include list, for the name with escapes as well as for the one
    // with the quote. The last element looks for "//" in the text the table would be written as;
    // NIL shows that the empty part is gone after reading.
    EXPECT_EQ(eval("(let* ((h (read-hash \"files/hash/forms.lisp\"))"
                   "       (cafe (mivo::file-name-pathname (mivo::%file-name-bytes \"/srv/site/café.lisp\")))"
                   R"lisp(       (quote (mivo::file-name-pathname "/srv/site/a\"b.lisp")))lisp"
                   "       (key (find cafe (hash-to-list h) :test #'equal)))"
                   "  (list (hash-table-count h)"
                   "        (every (lambda (p) (equal p cafe)) (gethash cafe h))"
                   "        (eq key (first (gethash cafe h)))"
                   "        (eq (find quote (hash-to-list h) :test #'equal) (first (gethash quote h)))"
                   "        (search \"//\" (mivo::hash-text h))))"),
              "(2 T T T NIL)");
}

TEST(DependencyStore, TheNativeReadingAgreesWithTheReader) {
    // Each text read natively and by the reader with the #P syntax: the same
    // data, pathnames and all; a layout the native reading does not know is
    // left to the reader (:UNUSUAL).
    const auto both = [](const std::string& text) {
        // TEXT is a Lisp form, spliced in so that FORMAT can supply line breaks and characters by
        // code. The native result is first turned into ordinary data by NATIVELY-READ-DATA and
        // then compared with what READ makes of the same string. The outcome has three values: T
        // for agreement, :UNUSUAL when the native side declines, and NIL when the two differ,
        // which no case expects.
        return "(let* ((text " + text +
               ")"
               "       (native (mivo::%read-dependency-text text)))"
               "  (if (eq native :unusual) :unusual"
               "      (equal (mivo::natively-read-data native)"
               "             (let ((*readtable* (mivo::file-name-readtable)))"
               "               (with-input-from-string (in text) (read in nil nil))))))";
    };
    struct Case {
        const char* text;  // a Lisp form giving the text
        const char* agrees;
    };
    // Declining is the cautious answer, not an error: the reader itself would accept several of
    // these texts. It would upcase ":pages", for example, and a single READ would stop before
    // "junk" without noticing it. A layout moved from :UNUSUAL to T has to give the reader's exact
    // result.
    const Case cases[] = {
        {R"lisp((format nil "~%NIL"))lisp", "T"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL)"))lisp", "T"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" (#P\"/r/b.lisp\" #P\"/r/c.md\")~% #P\"/r/d.lisp\" NIL)"))lisp", "T"},
        {R"lisp((format nil "~%(#P\"/r/i.lisp\" ((:PAGES #P\"/r/p/\" #P\"/r/p/x.lisp\") #P\"/r/l.lisp\"))"))lisp", "T"},
        // Lists of other keywords and pathnames, and a keyword alone.
        {R"lisp((format nil "~%(#P\"/r/i.lisp\" ((:OUTPUTS #P\"/r/feed.xml\") (:PAGES) #P\"/r/l.lisp\"))"))lisp", "T"},
        // Outputs beside listings and includes.
        {R"lisp((format nil "~%(#P\"/r/i.lisp\" ((:OUTPUT #P\"/r/p/2.html\") (:PAGES #P\"/r/p/\") #P\"/r/l.lisp\"))"))lisp",
         "T"},
        // Escapes: a quote, a backslash, the bytes of a name that is not UTF-8.
        {R"lisp((format nil "~%(#P\"/r/a\\\"b\\\\c.lisp\" NIL #P\"/r/caf\\xE9.lisp\" NIL)"))lisp", "T"},
        // A name in text beyond ASCII, and one with an empty part.
        {R"lisp((format nil "~%(#P\"/r/caf~c.lisp\" NIL #P\"/r//x.lisp\" NIL)" (code-char 233)))lisp", "T"},
        // Spacing of any kind, as a person might leave it.
        {R"lisp((format nil "  (  #P\"/r/a.lisp\"~%~%   (#P\"/r/b.lisp\")  )  "))lisp", "T"},
        // Other layouts: lower case #p, a number, a dotted pair, a string, unfinished.
        {R"lisp((format nil "~%(#p\"/r/a.lisp\" NIL)"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" ((:pages #P\"/r/p/\")))"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" ((: #P\"/r/p/\")))"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" ((#P\"/r/p/\")))"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" (1))"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" . NIL)"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(\"/r/a.lisp\" NIL)"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a\\q.lisp\" NIL)"))lisp", ":UNUSUAL"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL) junk"))lisp", ":UNUSUAL"},
    };
    // The text form is the failure message, as the cases have no names. The check after the loop
    // looks at the second slot of the native records: it holds the printed form for "/r/a.lisp",
    // but NIL for the name with an escaped quote and for the one with "//", whose text could not
    // be reused unchanged.
    for (const Case& c : cases) EXPECT_EQ(eval(both(c.text)), c.agrees) << c.text;
    // The printed form of a plain name is kept; an escaped one is made anew.
    EXPECT_EQ(
        eval("(let ((data (mivo::%read-dependency-text"
             R"lisp(             (format nil "~%(#P\"/r/a.lisp\" (#P\"/r/b\\\"c.lisp\" #P\"/r//d.lisp\"))")))))lisp"
             "  (list (aref (first data) 1) (aref (first (second data)) 1) (aref (second (second data)) 1)))"),
        R"lisp(("#P\"/r/a.lisp\"" NIL NIL))lisp");
}

TEST(DependencyStore, ATextReadAsCanonicalIsWhatWritingTheTableGivesBack) {
    // The third value of READ-HASH-FILE says, without writing the table,
    // that WRITE-HASH writes the same lines; it must never say so wrongly,
    // and says so for every text WRITE-HASH writes.
    const auto canonical_and_same = [](const std::string& text) {
        // The text is written to a file and read by READ-HASH-FILE, which returns the table, the
        // text it read and the canonical flag. If the flag is set, the lines read are compared
        // with those of HASH-TEXT for the table. Hence "(T T)" is a claim that was verified, "(NIL
        // T)" makes no claim and so has nothing to verify, and "(T NIL)" would be a wrong claim.
        return "(let ((text " + text +
               "))"
               "  (mivo::write-whole (mivo::native-file-name \"files/hash/canonical.lisp\") text)"
               "  (multiple-value-bind (table read canonical)"
               "      (mivo::read-hash-file (mivo::native-file-name \"files/hash/canonical.lisp\"))"
               "    (list canonical"
               "          (or (not canonical)"
               "              (mivo::same-lines-p (mivo::entry-lines read)"
               "                                  (mivo::entry-lines (mivo::hash-text table)))))))";
    };
    struct Case {
        const char* text;  // a Lisp form giving the text
        const char* expected;
    };
    // Small departures are enough to lose the flag: a missing first line break, a doubled space,
    // or "()" where NIL would be written. A key given twice loses it because the table keeps one
    // entry and would be written with one line fewer. The name with \xC3\xA9 loses it because
    // those bytes are valid UTF-8 and would be written as é.
    const Case cases[] = {
        // As WRITE-HASH writes them.
        {R"lisp((format nil "~%NIL"))lisp", "(T T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL)"))lisp", "(T T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" (#P\"/r/b.lisp\" #P\"/r/c.md\")~% #P\"/r/d.lisp\" NIL)"))lisp",
         "(T T)"},
        {R"lisp((format nil "~%(#P\"/r/i.lisp\" ((:PAGES #P\"/r/p/\" #P\"/r/p/x.lisp\") #P\"/r/l.lisp\"))"))lisp",
         "(T T)"},
        {R"lisp((format nil "~%(#P\"/r/i.lisp\" ((:OUTPUTS #P\"/r/feed.xml\") (:PAGES)))"))lisp", "(T T)"},
        {R"lisp((format nil "~%(#P\"/r/caf~c.lisp\" NIL)" (code-char 233)))lisp", "(T T)"},
        // Spaced otherwise, a key given twice, names written otherwise.
        {R"lisp((format nil "(#P\"/r/a.lisp\" NIL)"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\"  NIL)"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%( #P\"/r/a.lisp\" NIL)"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL~%#P\"/r/b.lisp\" NIL)"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" (#P\"/r/b.lisp\"  #P\"/r/c.lisp\"))"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" ( #P\"/r/b.lisp\"))"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" (#P\"/r/b.lisp\" ))"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" ((:PAGES  #P\"/r/p/\")))"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" ())"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL) "))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/a.lisp\" NIL~% #P\"/r/a.lisp\" NIL)"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r/caf\\xC3\\xA9.lisp\" NIL)"))lisp", "(NIL T)"},
        {R"lisp((format nil "~%(#P\"/r//a.lisp\" NIL)"))lisp", "(NIL T)"},
        // Left to the reader.
        {R"lisp((format nil "~%(#p\"/r/a.lisp\" NIL)"))lisp", "(NIL T)"},
    };
    // Each round overwrites the same file, so the cases stay independent. After them a table is
    // written by WRITE-HASH itself, and NTH-VALUE 2 picks the flag, which must be T: otherwise an
    // unchanged table would be taken for one in a foreign layout.
    for (const Case& c : cases) EXPECT_EQ(eval(canonical_and_same(c.text)), c.expected) << c.text;
    // What WRITE-HASH writes for a table of many kinds of entries.
    EXPECT_EQ(eval("(let ((table (mivo::list-to-hash"
                   "              (list (mivo::file-name-pathname \"/r/a.lisp\") nil"
                   "                    (mivo::file-name-pathname \"/r/b.lisp\")"
                   "                    (list (mivo::file-name-pathname \"/r/c.lisp\")"
                   "                          (list :pages (mivo::file-name-pathname \"/r/p/\")"
                   "                                (mivo::file-name-pathname \"/r/p/x.lisp\")))))))"
                   "  (write-hash table \"files/hash/written.lisp\")"
                   "  (nth-value 2 (mivo::read-hash-file (mivo::native-file-name \"files/hash/written.lisp\"))))"),
              "T");
}

TEST(DependencyStore, ANameIsWrittenQuotedAsItIsReadBack) {
    // A name in byte form, as the dependency file writes it between quotes:
    // UTF-8 as its text, other bytes as \xHH, a quote and a backslash escaped.
    const Case cases[] = {
        {R"("/r/a.lisp")", R"("/r/a.lisp")"},
        {R"("/r/a\"b\\c.lisp")", R"("/r/a\"b\\c.lisp")"},
        {R"((mivo::%file-name-bytes "/r/café ☃.lisp"))", R"("/r/café ☃.lisp")"},
        {R"((format nil "/r/caf~c.lisp" (code-char #xE9)))", R"("/r/caf\xE9.lisp")"},
        {R"((format nil "/r/~c\"~c\\.lisp" (code-char #xFF) (code-char #x80)))", R"("/r/\xFF\"\x80\\.lisp")"},
    };
    // The form is evaluated to get the name. Some rows call %FILE-NAME-BYTES to turn text into
    // byte form, and others build single bytes with CODE-CHAR, such as FF and 80, which do not
    // form UTF-8 and therefore appear as \xFF and \x80.
    for (const Case& c : cases) {
        EXPECT_EQ(eval("(mivo::quoted-file-name " + c.form + ")"), c.expected) << c.form;
        // Closes the circle: the quoted name is put behind #P and read with the readtable for file
        // names, and the result must equal the pathname made directly from the name. An escape
        // that is written but not understood on reading would fail here, even if the expected text
        // above were adjusted to it.
        EXPECT_EQ(eval("(let ((name " + c.form +
                       "))"
                       "  (equal (mivo::file-name-pathname name)"
                       "         (let ((*readtable* (mivo::file-name-readtable)))"
                       "           (read-from-string (mivo::%cat (list \"#P\" (mivo::quoted-file-name name)))))))"),
                  "T")
            << c.form;
    }
}

TEST(DependencyStore, CollectionGoesOnAfterAReadingThatEndsOrFails) {
    // Reading pauses the garbage collector; after a file read whole and
    // after one that fails, enough allocation collects again.
    write_site_file("files/hash/whole.lisp", "\n(#P\"/r/a.lisp\" (#P\"/r/b.lisp\"))");
    // Ends inside a name within an include list, so the reading is left by an error from deep
    // inside. That path has to resume the collector just as a normal return does.
    write_site_file("files/hash/broken.lisp", "\n(#P\"/r/a.lisp\" (#P\"/r/b");
    for (const char* name : {"whole", "broken"}) {
        // The count is taken after the reading, so collections before or during it do not help the
        // test to pass. The loop then allocates 50000 lists of 100 conses, five million in all,
        // which become garbage at once. If the collector had stayed paused, the second value of
        // GC-STATS would not rise.
        EXPECT_EQ(eval(std::string("(progn (ignore-errors (read-hash \"files/hash/") + name +
                       ".lisp\"))"
                       "  (let ((before (nth-value 1 (si::gc-stats t))))"
                       "    (dotimes (i 50000) (make-list 100))"
                       "    (> (nth-value 1 (si::gc-stats t)) before)))"),
                  "T")
            << name;
    }
}

TEST(DependencyStore, ReadHashOfADottedListIsATypeError) {
    // Here the list ends in an atom where the next key should be, after a complete pair; the case
    // "(a 1 b . c)" above breaks off after a key. Both places need the check, or the pairs read so
    // far would pass as a whole table.
    write_site_file("files/hash/dotted.lisp", "(a 1 . b)");
    EXPECT_TRUE(signals("(read-hash \"files/hash/dotted.lisp\")", "type-error"));
}

}  // namespace
