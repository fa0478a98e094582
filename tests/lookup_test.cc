// Short names: which candidate in the images directory a run picks, and the not-found message.
// Candidate files hold no image, so the decode failure names the chosen path.
#include <unistd.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// One run of the program: what lies on disk, the options that steer the lookup, and what must come
// out. An empty chosen switches the test to the not-found message, and predefined is then not
// read.
struct LookupCase {
  std::string name;
  std::vector<std::string> present;  // files under dir(); a trailing "/" makes a directory
  std::string imagesDir;             // -images-dir as typed
  std::string image;                 // -image
  std::string chosen;                // path printed, or "" for not found
  // True in the rows whose chosen name carries the _320x240 suffix: the run prints a "Using
  // predefined" line even though the decode then fails.
  bool predefined;
};

// GoogleTest finds this by argument-dependent lookup. The suite below has no name generator, so
// its tests are numbered from 0, and the name printed here tells which row failed.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTest : public E2eTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, PicksTheFirstExistingCandidate) {
  const LookupCase& c = GetParam();
  fs::create_directories(dir() / "work");
  for (const std::string& p : c.present) {
    if (p.back() == '/') {
      fs::create_directories(dir() / p);
    } else {
      fs::create_directories((dir() / p).parent_path());
      writeFileOrFail(dir() / p, "not an image");
    }
  }
  // The skip hangs on the row's name: a LetterCase row that is renamed would run on Windows.
  if (c.name.starts_with("LetterCase") && testingWindows()) {
    GTEST_SKIP() << notOnWindows("Windows' file names ignore letter case, so the candidate is found");
  }
  RunResult r = run({"-size", "320x240", "-image", c.image, "-images-dir", c.imagesDir});
  if (c.chosen.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message quotes the directory as typed, "./pics/" included, while a path that was found
    // is printed cleaned, as pics/zorvik.png.
    EXPECT_EQ(r.err, "TS image not found for short name \"" + c.image + "\" in directory \"" +
                         c.imagesDir + "\"\nExpected one of: " + c.image + "_320x240.png, " +
                         c.image + ".png, " + c.image + ".jpg, ...\n");
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.predefined ? "Using predefined: " + shownRelative(c.chosen) + "\n" : "");
  // A directory too: it opens, and its first read fails, on Windows as on Linux.
  const std::string chosen = shownRelative(c.chosen);
  EXPECT_EQ(r.err, "TS cannot decode image " + chosen + ": image: unknown format\n");
}

// In order of preference: names for the wanted size before the plain ones, and png, jpg, jpeg
// within each group. The rows below depend on this order through allFrom.
const std::vector<std::string> kAll = {
    "images/zorvik_320x240.png", "images/zorvik_320x240.jpg", "images/zorvik_320x240.jpeg",
    "images/zorvik.png",         "images/zorvik.jpg",         "images/zorvik.jpeg"};

// Dropping the first entries makes the next one the best left: allFrom(3) leaves the three plain
// names, so zorvik.png must win. The argument may be at most 6.
std::vector<std::string> allFrom(size_t first) { return {kAll.begin() + first, kAll.end()}; }

// The first six rows take away one more preferred file each time. The others are edges: a 160x128
// variant is no candidate for a 320x240 run; a directory with a candidate's name beats a plain
// file further down the order, and the failure is left to the decoder; an empty images directory
// means the working directory; a file in the directory's place ends as not found.
INSTANTIATE_TEST_SUITE_P(
    Candidates, LookupTest,
    ::testing::Values(
        LookupCase{"VariantPngFirst", allFrom(0), "images", "zorvik", "images/zorvik_320x240.png", true},
        LookupCase{"ThenVariantJpg", allFrom(1), "images", "zorvik", "images/zorvik_320x240.jpg", true},
        LookupCase{"ThenVariantJpeg", allFrom(2), "images", "zorvik", "images/zorvik_320x240.jpeg", true},
        LookupCase{"ThenPlainPng", allFrom(3), "images", "zorvik", "images/zorvik.png", false},
        LookupCase{"ThenPlainJpg", allFrom(4), "images", "zorvik", "images/zorvik.jpg", false},
        LookupCase{"ThenPlainJpeg", allFrom(5), "images", "zorvik", "images/zorvik.jpeg", false},
        LookupCase{"OtherSizeVariantIgnored", {"images/zorvik_160x128.png", "images/zorvik.jpg"},
                   "images", "zorvik", "images/zorvik.jpg", false},
        LookupCase{"OnlyOtherSizeVariant", {"images/zorvik_160x128.png"}, "images", "zorvik", "", false},
        LookupCase{"LetterCaseOfName", {"images/zorvik.png"}, "images", "Zorvik", "", false},
        LookupCase{"LetterCaseOfExtension", {"images/zorvik.PNG"}, "images", "zorvik", "", false},
        LookupCase{"DirectoryCountsAsPresent", {"images/zorvik_320x240.png/", "images/zorvik.png"},
                   "images", "zorvik", "images/zorvik_320x240.png", true},
        LookupCase{"DotSlashDirCleaned", {"pics/zorvik.png"}, "./pics/", "zorvik", "pics/zorvik.png", false},
        LookupCase{"DotSlashDirAsTypedWhenMissing", {}, "./pics/", "zorvik", "", false},
        LookupCase{"EmptyDirIsWorkingDir", {"zorvik_320x240.jpg"}, "", "zorvik", "zorvik_320x240.jpg", true},
        LookupCase{"EmptyDirNotFound", {}, "", "zorvik", "", false},
        LookupCase{"ImagesDirIsAFile", {"images"}, "images", "zorvik", "", false}));

TEST_F(E2eTest, LookupUsesAbsoluteAndParentDirectoriesAsJoined) {
  fs::create_directories(dir() / "pics");
  fs::create_directories(dir() / "work");
  writeFileOrFail(dir() / "pics" / "zorvik.png", "x");
  // No directory "other" is created. The expected path has lost "other/..", so the path is cleaned
  // as text; walking it on Linux would fail at the absent directory.
  const std::string absolute = dir().string() + "/other/../pics";
  RunResult r = run({"-size", "tessaly", "-image", "zorvik", "-images-dir", absolute});
  // The images directory is joined as typed, an absolute one without a drive on Windows.
  EXPECT_EQ(r.err, "TS cannot decode image " + shownRelative(dir().string() + "/pics/zorvik.png") +
                       ": image: unknown format\n");

  // Started in work, so ../pics leads to the directory beside it. The leading ".." has nothing
  // before it to cancel and stays in the printed path.
  r = runProgram(PIXFORGE_BINARY, "pixforge",
                 {"-size", "tessaly", "-image", "zorvik", "-images-dir", "../pics"}, dir() / "work");
  EXPECT_EQ(r.err,
            "TS cannot decode image " + shownRelative("../pics/zorvik.png") + ": image: unknown format\n");

  r = runProgram(PIXFORGE_BINARY, "pixforge",
                 {"-size", "tessaly", "-image", "zorvik", "-images-dir", "../x"}, dir() / "work");
  EXPECT_EQ(r.err,
            "TS image not found for short name \"zorvik\" in directory \"../x\"\n"
            "Expected one of: zorvik_320x240.png, zorvik.png, zorvik.jpg, ...\n");
}

TEST_F(E2eTest, LookupSkipsDanglingLinksAndFollowsGoodOnes) {
  fs::create_directories(dir() / "images");
  // A link's target is sought from the link's own directory, where nothing is called missing.png,
  // so this preferred name counts as absent.
  fs::create_symlink("missing.png", dir() / "images" / "zorvik_320x240.png");
  writeFileOrFail(dir() / "target", "x");
  // Leads from images back up to dir(). The message must name the link, not its target.
  fs::create_symlink("../target", dir() / "images" / "zorvik.jpg");
  RunResult r = run({"-size", "320x240", "-image", "zorvik"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "TS cannot decode image " + shownRelative("images/zorvik.jpg") +
                       ": image: unknown format\n");
}

TEST_F(E2eTest, VariantNameUsesTheResolvedSize) {
  fs::create_directories(dir() / "images");
  writeFileOrFail(dir() / "images" / "zorvik_160x128.jpeg", "x");
  // Four spellings of 160x128: two names, one in capitals, then a plus sign with a leading zero,
  // then a capital X. The one file present fits that size alone, so a different reading would not
  // find it.
  for (const char* size : {"corvel", "PELLORI", "+160x0128", "160X128"}) {
    RunResult r = run({"-size", size, "-image", "zorvik"});
    EXPECT_EQ(r.out, expectedText("Using predefined: images/zorvik_160x128.jpeg\n", dir())) << size;
  }
}

TEST_F(E2eTest, NotFoundQuotesNameAndDirectory) {
  // The quoted line escapes the tab and the quotation marks but passes the UTF-8 letter through.
  // The candidate list below it shows the name raw, with a real tab.
  RunResult r = run({"-size", "1x1", "-image", "z\xc3\xa9\tq", "-images-dir", "a \"b\""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "TS image not found for short name \"z\xc3\xa9\\tq\" in directory \"a \\\"b\\\"\"\n"
            "Expected one of: z\xc3\xa9\tq_1x1.png, z\xc3\xa9\tq.png, z\xc3\xa9\tq.jpg, ...\n");
}

}  // namespace

namespace {

TEST_F(E2eTest, PredefinedVariantIsDecodedByContentNotName) {
  copyFixture("png/rgb8.png", "images/zorvik_3x2.jpg");
  // The fixture's own size, so no resizing line is expected; 3 x 2 pixels at six hex digits each
  // make the 36 bytes.
  RunResult r = run({"-size", "3x2", "-image", "zorvik"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedText("Using predefined: images/zorvik_3x2.jpg\n"
                                "Loaded: images/zorvik_3x2.jpg (png, 3x2)\n"
                                "Cached: cache/zorvik_3x2.bin\n"
                                "Generated: logo.bin (3x2, 36 bytes)\n",
                                dir()));
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), readFileOrFail(dir() / "cache/zorvik_3x2.bin"));
}

TEST_F(E2eTest, ShippedSampleConvertsByShortName) {
  // The shipped directory must hold no variant for 320x240: it would win over zorvik.png and
  // change the text expected here.
  RunResult r = run({"-size", "tessaly", "-image", "zorvik", "-images-dir",
                     std::string(PIXFORGE_SOURCE_DIR) + "/images"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string images = std::string(PIXFORGE_SOURCE_DIR) + "/images";
  EXPECT_EQ(r.out, expectedText("Loaded: " + shownRelative(images + "/zorvik.png") + " (png, 160x100)\n"
                                "Resizing to 320x240...\n"
                                "Cached: cache/zorvik_320x240.bin\n"
                                "Generated: logo.bin (320x240, 460800 bytes)\n",
                                dir()));
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin").size(), 460800u);
}

}  // namespace
