// The Windows program as Explorer shows it, read back out of the built lumadel.exe with
// wrestool: its icon in every size, made from the Linux icons' pictures, and its version
// resource, whose version is project()'s and whose copyright is LICENSE's; and the zip's
// README.txt, in Windows' line ends, naming every file beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cleanup.h"
#include "command_output.h"
#include "picture.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

const fs::path build = LUMADEL_WINDOWS_BUILD_DIR;
const fs::path exe = build / "lumadel.exe";
const std::string version = LUMADEL_VERSION;

unsigned word(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes.at(at)) | static_cast<std::uint8_t>(bytes.at(at + 1)) << 8;
}

std::uint32_t dword(const std::string& bytes, std::size_t at) {
  return word(bytes, at) | static_cast<std::uint32_t>(word(bytes, at + 2)) << 16;
}

// One size of the icon as its .ico file lists it.
struct IconImage {
  int width = 0, height = 0;
  std::string data;
};

// A side of an icon's picture: the field is one byte, and 0 stands for 256.
int iconSide(char field) {
  const int side = static_cast<std::uint8_t>(field);
  return side == 0 ? 256 : side;
}

// The icon group of that name, as wrestool rebuilds it into an .ico file.
std::vector<IconImage> iconGroup(const std::string& name) {
  const std::string ico =
      outputOf("wrestool --extract --type=14 --name=" + name + " '" + exe.string() + "'");
  std::vector<IconImage> images;
  if (ico.size() < 6 || word(ico, 0) != 0 || word(ico, 2) != 1) {
    ADD_FAILURE() << "no icon named " << name << " in " << exe;
    return images;
  }
  for (unsigned i = 0; i < word(ico, 4); ++i) {
    const std::size_t entry = 6 + 16 * i;
    IconImage image;
    image.width = iconSide(ico.at(entry));
    image.height = iconSide(ico.at(entry + 1));
    image.data = ico.substr(dword(ico, entry + 12), dword(ico, entry + 8));
    images.push_back(image);
  }
  return images;
}

// freeglut gives its windows the icon named GLUT_ICON, and Explorer shows a program's first
// icon: this one is both.
TEST(Icon, IsTheProgramsOnlyIconAndNamedForFreeglutsWindows) {
  const std::string list = outputOf("wrestool --list --type=14 '" + exe.string() + "'");
  EXPECT_NE(list.find("--name='GLUT_ICON'"), std::string::npos) << list;
  EXPECT_EQ(list.find("--type=14", list.find("--type=14") + 1), std::string::npos)
      << "more than one icon:\n"
      << list;
}

// A 32-bit bitmap of an icon (a BITMAPINFOHEADER, then rows from the bottom up, blue, green,
// red, alpha) as a picture with its alpha; an empty one for any other depth.
RgbaPicture bitmapPicture(const IconImage& image) {
  RgbaPicture picture;
  if (image.data.size() < 40 || word(image.data, 14) != 32) return picture;
  const int w = image.width, h = image.height;
  if (image.data.size() < 40 + static_cast<std::size_t>(w) * h * 4) return picture;
  picture.width = w;
  picture.height = h;
  picture.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t from = 40 + (static_cast<std::size_t>(h - 1 - y) * w + x) * 4;
      std::uint8_t* to = &picture.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      to[0] = static_cast<std::uint8_t>(image.data[from + 2]);
      to[1] = static_cast<std::uint8_t>(image.data[from + 1]);
      to[2] = static_cast<std::uint8_t>(image.data[from]);
      to[3] = static_cast<std::uint8_t>(image.data[from + 3]);
    }
  }
  return picture;
}

// A PNG's picture with its alpha, through netpbm.
RgbaPicture pngPicture(const std::string& png) {
  const fs::path folder = temporaryDirectory("lumadel-icon");
  const fs::path file = folder / "icon.png";
  std::ofstream(file, std::ios::binary) << png;
  const std::string pam = outputOf("pngtopam -alphapam '" + file.string() + "'");
  removeNow(folder);
  return readRgbaPam(pam);
}

// Title bars, the taskbar and Explorer show each size on their own background: every one
// is transparent outside the teapot, with no dark edge.
TEST(Icon, EverySizeIsClearAroundTheTeapot) {
  const std::vector<IconImage> images = iconGroup("GLUT_ICON");
  ASSERT_FALSE(images.empty());
  for (const IconImage& image : images) {
    const std::string what = std::to_string(image.width) + " pixel icon";
    const bool png = image.data.rfind("\x89PNG", 0) == 0;
    expectIconClearAroundTheTeapot(png ? pngPicture(image.data) : bitmapPicture(image), what);
  }
}

TEST(Icon, HoldsEverySizeExplorerShowsMadeFromTheLinuxIconsPictures) {
  const std::vector<IconImage> images = iconGroup("GLUT_ICON");
  std::set<int> sizes;
  for (const IconImage& image : images) {
    EXPECT_EQ(image.width, image.height);
    sizes.insert(image.width);
    if (image.width == 256) {
      // Windows takes the largest size as a PNG: it is the Linux icon's own file.
      EXPECT_TRUE(image.data == contentsOf(fs::path(LUMADEL_DATA_DIR) / "icons/lumadel-256.png"))
          << "the 256 pixel icon is not data/icons/lumadel-256.png";
    } else {
      // The smaller ones are bitmaps: a BITMAPINFOHEADER of twice the height (the picture,
      // then its mask).
      ASSERT_GE(image.data.size(), 40u);
      EXPECT_EQ(dword(image.data, 0), 40u) << image.width;
      EXPECT_EQ(dword(image.data, 4), static_cast<std::uint32_t>(image.width));
      EXPECT_EQ(dword(image.data, 8), static_cast<std::uint32_t>(2 * image.height));
    }
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

// A block of a version resource: a key, a value and the blocks inside it.
struct VersionBlock {
  std::string key;
  std::string value;  // the bytes of a binary value, or the text of a text one
  std::vector<VersionBlock> children;

  const VersionBlock* child(const std::string& childKey) const {
    for (const VersionBlock& c : children)
      if (c.key == childKey) return &c;
    return nullptr;
  }
};

// Reads UTF-16 text up to its NUL; the resource's text is ASCII.
std::string utf16Text(const std::string& bytes, std::size_t& at, std::size_t end) {
  std::string text;
  while (at + 1 < end) {
    const unsigned c = word(bytes, at);
    at += 2;
    if (c == 0) break;
    text += c < 128 ? static_cast<char>(c) : '?';
  }
  return text;
}

// Each block: its length, its value's length, its type (1 for text), its key, then its value
// and its children, each aligned to four bytes.
VersionBlock parseVersionBlock(const std::string& bytes, std::size_t at) {
  VersionBlock block;
  const std::size_t end = at + word(bytes, at);
  const unsigned valueLength = word(bytes, at + 2);
  const bool text = word(bytes, at + 4) == 1;
  std::size_t pos = at + 6;
  block.key = utf16Text(bytes, pos, end);
  pos = (pos + 3) & ~std::size_t{3};
  if (valueLength > 0) {
    if (text) {
      block.value = utf16Text(bytes, pos, end);
    } else {
      block.value = bytes.substr(pos, valueLength);
      pos += valueLength;
    }
    pos = (pos + 3) & ~std::size_t{3};
  }
  while (pos + 6 <= end && word(bytes, pos) > 0) {
    block.children.push_back(parseVersionBlock(bytes, pos));
    pos = (pos + word(bytes, pos) + 3) & ~std::size_t{3};
  }
  return block;
}

class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    const std::string bytes = outputOf("wrestool --extract --raw --type=16 '" + exe.string() + "'");
    ASSERT_GE(bytes.size(), 6u) << "no version resource in " << exe;
    ASSERT_EQ(word(bytes, 0), bytes.size());
    root = parseVersionBlock(bytes, 0);
  }
  VersionBlock root;
};

// The four numbers of project()'s version, 0 for those it leaves out.
std::vector<std::uint32_t> versionNumbers() {
  std::vector<std::uint32_t> numbers;
  std::istringstream parts(version);
  std::string part;
  while (std::getline(parts, part, '.')) numbers.push_back(std::stoul(part));
  numbers.resize(4, 0);
  return numbers;
}

TEST_F(VersionResource, FixedPartGivesProjectsVersionForAWindowsProgram) {
  ASSERT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  EXPECT_EQ(dword(root.value, 0), 0xFEEF04BDu);  // its signature
  const std::vector<std::uint32_t> v = versionNumbers();
  EXPECT_EQ(dword(root.value, 8), v[0] << 16 | v[1]) << "file version";
  EXPECT_EQ(dword(root.value, 12), v[2] << 16 | v[3]) << "file version";
  EXPECT_EQ(dword(root.value, 16), v[0] << 16 | v[1]) << "product version";
  EXPECT_EQ(dword(root.value, 20), v[2] << 16 | v[3]) << "product version";
  EXPECT_EQ(dword(root.value, 32), 0x40004u) << "VOS_NT_WINDOWS32";
  EXPECT_EQ(dword(root.value, 36), 1u) << "VFT_APP";
}

// What Explorer's Properties show, in the one language that the resource names.
TEST_F(VersionResource, StringsNameTheProgramItsVersionAndItsCopyright) {
  const VersionBlock* translation =
      root.child("VarFileInfo") ? root.child("VarFileInfo")->child("Translation") : nullptr;
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u);
  char tableKey[9];
  std::snprintf(tableKey, sizeof tableKey, "%04X%04X", word(translation->value, 0),
                word(translation->value, 2));
  const VersionBlock* strings = root.child("StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionBlock& table = strings->children.front();
  EXPECT_EQ(table.key, tableKey) << "the strings are not in the language Translation names";

  std::string copyright = contentsOf(fs::path(LUMADEL_SOURCE_DIR) / "LICENSE");
  copyright = copyright.substr(copyright.find("Copyright "));
  copyright = copyright.substr(0, copyright.find('\n'));
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "the Lumadel developers"},
      {"FileVersion", version},
      {"InternalName", "lumadel"},
      {"LegalCopyright", copyright},
      {"OriginalFilename", "lumadel.exe"},
      {"ProductName", "Lumadel"},
      {"ProductVersion", version},
  };
  std::map<std::string, std::string> found;
  for (const VersionBlock& s : table.children) found[s.key] = s.value;
  for (const auto& [key, value] : expected) EXPECT_EQ(found[key], value) << key;
  EXPECT_NE(copyright.find("the Lumadel developers"), std::string::npos) << copyright;
  // Explorer and the Task Manager show the description as the program's name.
  EXPECT_EQ(found["FileDescription"].rfind("Lumadel: ", 0), 0u) << found["FileDescription"];
  EXPECT_GT(found["FileDescription"].size(), 20u);
}

// The zip, unpacked as a Windows user would: one folder, named with the version, whose
// README.txt is Windows text and names every file beside it.
TEST(Zip, ReadmeInWindowsLineEndsNamesEveryFileBesideIt) {
  const std::string folder = "lumadel-" + version + "-windows-x86_64";
  const fs::path zip = build / (folder + ".zip");
  ASSERT_TRUE(fs::exists(zip)) << zip;
  const fs::path unpacked = temporaryDirectory("lumadel-zip");
  outputOf("cd '" + unpacked.string() + "' && '" CMAKE_COMMAND "' -E tar xf '" + zip.string() +
           "'");
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(unpacked)) top.push_back(entry.path().filename());
  std::vector<std::string> besides;
  if (fs::is_directory(unpacked / folder))
    for (const auto& entry : fs::directory_iterator(unpacked / folder))
      besides.push_back(entry.path().filename());
  const std::string readme = contentsOf(unpacked / folder / "README.txt");
  const std::string program = contentsOf(unpacked / folder / "lumadel.exe");
  removeNow(unpacked);
  ASSERT_EQ(top, std::vector<std::string>{folder});

  // The program handed out is stripped: no debug section (the names of MinGW's start with
  // .debug_), and no file of debug information beside it.
  ASSERT_FALSE(program.empty()) << "no lumadel.exe in " << zip;
  EXPECT_EQ(program.find(".debug_"), std::string::npos) << "the zip's lumadel.exe is not stripped";
  for (const std::string& name : besides) {
    for (const char* debugFile : {".debug", ".pdb", ".dbg"})
      EXPECT_FALSE(name.size() > 4 &&
                   name.rfind(debugFile) == name.size() - std::string(debugFile).size())
          << name;
  }

  ASSERT_FALSE(readme.empty()) << "no README.txt in " << zip;
  EXPECT_EQ(readme.substr(readme.size() - 2), "\r\n");
  for (std::size_t i = 0; i < readme.size(); ++i) {
    if (readme[i] == '\n') {
      ASSERT_TRUE(i > 0 && readme[i - 1] == '\r') << "a bare LF at " << i;
    }
    if (readme[i] == '\r') {
      ASSERT_TRUE(i + 1 < readme.size() && readme[i + 1] == '\n') << "a bare CR at " << i;
    }
  }
  EXPECT_NE(readme.find("Lumadel " + version), std::string::npos);
  for (const std::string& name : besides) {
    if (name != "README.txt") {
      EXPECT_NE(readme.find(name), std::string::npos) << name;
    }
  }
  // How to start it, and what it prints.
  // SmartScreen's warning for an unsigned program and the way past it; why a remote or
  // virtual machine has no GLSL, and what to do then; freeglut's two lines under Wine, whole.
  for (const char* words :
       {"double-click lumadel.exe", "Graficka kartica podrzava GLSL", "Nema podrske za GLSL",
        "Ne mogu ucitati datoteku", "\"Windows protected your PC\"", "\"More info\"",
        "\"Run anyway\"", "Remote Desktop", "OpenGL 1.1", "Run it on the PC itself",
        "Use hardware graphics adapters", "turn on its 3D acceleration",
        "fgPlatformInitialize: CreateDC failed, Screen size info may be incorrect",
        "This is quite likely caused by a bad '-display' parameter"})
    EXPECT_NE(readme.find(words), std::string::npos) << words;
}

}  // namespace
