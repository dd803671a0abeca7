// The pages a user reads name what the program takes: every option of the
// usage text is in the man page and in the README's option table, and the
// help that the program prints is the usage text those pages describe.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// The option names of the usage text: the first word of each line that
// begins with two blanks and a dash.
std::vector<std::string> usageOptions() {
  std::vector<std::string> names;
  std::istringstream lines(USAGE);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 3, "  -") != 0) continue;
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

std::string sourceFile(const char* path) { return readFile(std::string(VOSTREL2_SOURCE_DIR) + "/" + path); }

}  // namespace

TEST(DocsEndToEnd, TheManPageAndTheReadmeNameEveryOption) {
  const std::vector<std::string> names = usageOptions();
  ASSERT_EQ(names.size(), 15u);
  const std::string man = sourceFile("man/vostrel2.1");
  const std::string readme = sourceFile("README.md");
  ASSERT_FALSE(man.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // In roff a dash is written \-, and each option has its own .TP entry.
    const std::string roff = "\\" + name;
    EXPECT_TRUE(man.find(".B " + roff + "\n") != std::string::npos ||
                man.find(".BI " + roff + " ") != std::string::npos);
    // In the option table, alone or with its value: `-raw` or `-track N`.
    EXPECT_TRUE(readme.find("`" + name + "` |") != std::string::npos ||
                readme.find("`" + name + " N`") != std::string::npos ||
                readme.find("`" + name + " name`") != std::string::npos);
  }
}

TEST(DocsEndToEnd, TheManPageGivesEveryExitCode) {
  const std::string man = sourceFile("man/vostrel2.1");
  const size_t table = man.find(".SH EXIT STATUS");
  ASSERT_NE(table, std::string::npos);
  const std::string section = man.substr(table, man.find(".SH", table + 4) - table);
  for (const char* code : {".B 0\n", ".BR 0 \" to \" 239\n", ".B 240\n", ".B 241\n", ".B 242\n", ".B 243\n",
                           ".B 244\n", ".B 245\n", ".B 246\n", ".BR 129 \", \" 130 \", \" 143\n"}) {
    SCOPED_TRACE(code);
    EXPECT_NE(section.find(std::string(".TP\n") + code), std::string::npos);
  }
}

TEST(DocsEndToEnd, TheReadmeGivesEveryExitCode) {
  const std::string readme = sourceFile("README.md");
  const size_t table = readme.find("### Exit codes");
  ASSERT_NE(table, std::string::npos);
  const std::string section = readme.substr(table, readme.find("\n#", table + 4) - table);
  for (const char* code : {"| 0 |", "| 0 to 240 |", "| 241 |", "| 242 |", "| 243 |", "| 244 |", "| 245 |", "| 246 |",
                           "| 129, 130, 143 |"}) {
    SCOPED_TRACE(code);
    EXPECT_NE(section.find(std::string("\n") + code), std::string::npos);
  }
}

TEST(DocsEndToEnd, TheRipsManPageAndTheReadmeNameEveryOptionAndExitCode) {
  TempFolder folder;
  const ProgramRun help = runRip(folder.path, {"--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> names;
  std::istringstream lines(help.err);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("--");
    const size_t first = line.find_first_not_of(' ');
    if (first == 0 || first == std::string::npos || line[first] != '-' || at == std::string::npos) continue;
    names.push_back(line.substr(at, line.find_first_of(" ,", at) - at));
  }
  ASSERT_EQ(names.size(), 18u) << help.err;
  const std::string man = sourceFile("man/vostrel2-rip.1");
  const std::string readme = sourceFile("README.md");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string roff;
    for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(roff), std::string::npos);
    EXPECT_NE(readme.find("`" + name), std::string::npos);
  }
  for (const char* code : {"0", "241", "242", "243", "244", "250", "251", "252", "253", "254"}) {
    SCOPED_TRACE(code);
    EXPECT_NE(man.find(std::string(".TP\n.B ") + code + "\n"), std::string::npos);
    EXPECT_NE(readme.find(std::string("| ") + code + " |"), std::string::npos);
    EXPECT_TRUE(help.err.find(std::string(" ") + code + " ") != std::string::npos ||
                help.err.find(std::string("\n") + code + " ") != std::string::npos);
  }
}
