// touchreport run as a program on captures of whole touchtest runs made on the virtual PC.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/host_report/page_reading.h"
#include "tests/report/recorded.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using devices::TouchController;
using namespace std::chrono_literals;

using host_harness::Outcome;

std::string last_line(const Outcome& r) {
  const size_t end = r.out.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const size_t start = r.out.rfind('\n', end);
  return r.out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
}

Outcome run(const std::vector<std::string>& argv) {
  return host_harness::run_to_end(argv);
}

Outcome touchreport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOUCHREPORT};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

using Points = std::vector<TouchController::Point>;

// How many times a capture records bytes received on COM1.
size_t com1_rx_lines(const std::string& capture) {
  size_t n = 0;
  for (size_t at = capture.find(" COM1 rx "); at != std::string::npos;
       at = capture.find(" COM1 rx ", at + 1))
    ++n;
  return n;
}

const Points straying_by_13 = {{100, 300}, {100, 300}, {150, 300}, {200, 300}, {250, 300},
                               {300, 300}, {350, 306}, {400, 313}, {450, 300}};
const Points straight = {{100, 500}, {100, 500}, {150, 500}, {200, 500},
                         {250, 500}, {300, 500}, {350, 504}, {400, 500}};
const Points vertical = {{700, 100}, {700, 100}, {700, 150}, {700, 200},
                         {700, 250}, {700, 300}, {702, 350}, {700, 400}};

// A session in Linear mode with these strokes, recorded into `name` in the current directory.
void record(const std::string& name, const std::vector<Points>& strokes) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  sim::Time at = 2500ms;
  for (const Points& points : strokes) {
    ctl.stroke_at(at, points);
    at += 1s;
  }
  vpc.keyboard.type_at(at, "\x1b");
  std::ofstream(name) << report_test::run_recorded(vpc);
}

class Touchreport : public ::testing::Test {
 protected:
  void SetUp() override {
    record("fail.txt", {straight, straying_by_13, vertical});
    record("pass.txt", {straight, vertical});
  }
  test_support::WorkDir dir_{"   5  12\n"};
};

TEST_F(Touchreport, ExitStatusAndLastLine) {
  std::ofstream("bad.txt") << "touchbench-capture 2\n0 PC key 1B\n0 COM1 rx 4G\n";
  std::ofstream("none.txt") << "touchbench-capture 2\n0 PC key 1B\n";
  std::ofstream("ts.loose") << "  20  20\n";
  // A capture cut in its last line (a full disk) is read up to the cut, and the cut is said.
  const std::string pass = test_support::file_text("pass.txt");
  std::ofstream("cut.txt") << pass << "99999999 COM1 rx 4";
  const long lines = std::count(pass.begin(), pass.end(), '\n');
  const std::string cut_said = "touchreport: cut.txt: line " + std::to_string(lines + 1) +
                               " is cut short (it has no line end): read up to line " +
                               std::to_string(lines) + "\n";
  std::ofstream("marked.txt") << "\xEF\xBB\xBF" << pass << "99999999 COM1 tx 41 # by hand\n";
  std::ofstream("beyond.txt") << pass << "99999999 PC tolerances 65537 65537\n";
  const std::string beyond_said = "touchreport: beyond.txt: line " + std::to_string(lines + 1) +
                                  ": tolerances 65537 65537 are beyond what the bench holds "
                                  "(-999 to 9999)\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string last_line;  // of stdout
    std::string err;        // all of stderr
  };
  const std::vector<Row> rows = {
      {{"pass.txt"}, 0, "PASS  worst: stroke 1 (horizontal), deviation 4 <= V 12", ""},
      {{"fail.txt"}, 1, "FAIL  worst: stroke 2 (horizontal), deviation 13 > V 12", ""},
      {{"--tolerances", "20,20", "fail.txt"},
       0,
       "PASS  worst: stroke 2 (horizontal), deviation 13 <= V 20",
       ""},
      {{"--ts-def", "ts.loose", "fail.txt"},
       0,
       "PASS  worst: stroke 2 (horizontal), deviation 13 <= V 20",
       ""},
      // The vertical stroke strays by 2 against H 5; with H 1 it fails.
      {{"--tolerances=1,12", "pass.txt"},
       1,
       "FAIL  worst: stroke 2 (vertical), deviation 2 > H 1",
       ""},
      {{"bad.txt"}, 2, "", "touchreport: bad.txt: line 3: rx wants one byte in hex, e.g. 0B\n"},
      {{"cut.txt"}, 0, "PASS  worst: stroke 1 (horizontal), deviation 4 <= V 12", cut_said},
      {{"marked.txt"}, 0, "PASS  worst: stroke 1 (horizontal), deviation 4 <= V 12", ""},
      {{"beyond.txt"}, 2, "", beyond_said},
      {{"none.txt"},
       2,
       "",
       "touchreport: none.txt: no controller answered the handshake in this capture\n"},
      {{"missing.txt"}, 2, "", "touchreport: missing.txt: No such file or directory\n"},
      {{"."}, 2, "", "touchreport: .: a directory, not a capture\n"},
      {{"--version"}, 0, std::string("touchreport ") + TB_VERSION, ""},
      {{"-V"}, 0, std::string("touchreport ") + TB_VERSION, ""},
      {{"--tolerances", "12", "pass.txt"},
       2,
       "",
       "touchreport: --tolerances wants H,V in controller units, e.g. 12,12, not \"12\""
       "; usage: touchreport [OPTION]... CAPTURE... (touchreport --help lists them)\n"},
      {{"--ts-def", "nowhere", "pass.txt"},
       2,
       "",
       "touchreport: nowhere: No such file or directory\n"},
      // A comparison writes its JSON too; a capture that cannot be read is trouble in it.
      {{"--json", "out.json", "pass.txt", "fail.txt"},
       1,
       "FAIL  B fails: stroke 2 (horizontal), deviation 13 > V 12",
       ""},
      {{"pass.txt", "fail.txt", "missing.txt"},
       2,
       "",
       "touchreport: missing.txt: No such file or directory\n"},
  };
  for (const Row& row : rows) {
    std::string args;
    for (const std::string& a : row.args) args += " " + a;
    SCOPED_TRACE("touchreport" + args);
    const Outcome r = touchreport(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(last_line(r), row.last_line);
    EXPECT_EQ(r.err, row.err);
  }
  // A wrong command line says so and how to use the program, in one line.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--frobnicate", "pass.txt"}, {"--json"}, {}}) {
    const Outcome r = touchreport(wrong);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("; usage: touchreport"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // It names what is wrong: an unknown short option is not one without its value.
  for (const auto& [wrong, said] :
       {std::pair<std::string, std::string>{"-x", "unknown option \"-x\""},
        {"--js", "option --json needs a value (FILE)"},
        {"--frob", "unknown option \"--frob\""}}) {
    const Outcome r = touchreport({"pass.txt", wrong});
    EXPECT_EQ(r.err.rfind("touchreport: " + said + "; usage: ", 0), 0u) << r.err;
  }
  const Outcome help = touchreport({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: touchreport", 0), 0u);
  EXPECT_EQ(touchreport({"-h"}).out, help.out);
  for (size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
}

TEST_F(Touchreport, TheTableOfStrokes) {
  const Outcome r = touchreport({"fail.txt"});
  EXPECT_NE(r.out.find("controller  COM1, version 2.35, range 1024 x 1024\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tolerances  H 5, V 12 (from the capture)\n"), std::string::npos);
  EXPECT_NE(r.out.find("started 2026-12-24T02:54:15Z"), std::string::npos);
  EXPECT_NE(r.out.find("3 strokes: 2 pass, 1 fail, 0 undecided; 0 holds\n"), std::string::npos);
}

TEST_F(Touchreport, TheJsonFollowsItsSchema) {
  const Outcome r = touchreport({"--json", "fail.json", "fail.txt"});
  ASSERT_EQ(r.status, 1) << r.err;
  // With the panel's size and identity, every figure in mm too.
  const Outcome mm = touchreport({"--json", "mm.json", "--panel-size", "256x192", "--serial",
                                  "SN 1", "--operator", "J. Smith", "--note", "a\nb", "fail.txt"});
  ASSERT_EQ(mm.status, 1) << mm.err;
  const std::string python = host_harness::find_program("python3");
  ASSERT_NE(python, "");
  for (const char* file : {"fail.json", "mm.json"}) {
    const Outcome check = run({python, "-c",
                               "import json, sys, jsonschema\n"
                               "schema = json.load(open(sys.argv[1]))\n"
                               "jsonschema.Draft202012Validator.check_schema(schema)\n"
                               "jsonschema.validate(json.load(open(sys.argv[2])), schema,\n"
                               "                    cls=jsonschema.Draft202012Validator)\n"
                               "print('valid')\n",
                               SCHEMA, file});
    EXPECT_EQ(check.status, 0) << file << ": " << check.err;
    EXPECT_EQ(check.out, "valid\n");
  }
  const std::string with_mm = test_support::file_text("mm.json");
  EXPECT_NE(with_mm.find("\"max_deviation_mm\": 2.438"), std::string::npos) << with_mm;
  EXPECT_NE(with_mm.find("\"note\": \"a\\nb\""), std::string::npos);
  const std::string json = test_support::file_text("fail.json");
  EXPECT_NE(json.find("\"format\": \"touchreport 3\""), std::string::npos);
  EXPECT_NE(json.find("\"max_deviation\": 13"), std::string::npos);
}

// The JSON of every kind of session, alone and compared, with and without the criteria, follows
// the schemas as a standard validator reads them (the comparison's $ref included, with no
// registry); and each pair of fields that cannot both hold has its rule: a report with the two
// set together is refused.
TEST_F(Touchreport, TheJsonOfEveryKindOfSessionFollowsTheSchemasAndEachPairItsRule) {
  {
    // Strokes not judged (Line mode), a hold, a stroke failing at the direction decision, and
    // a finger held through a Reset (strokes left out of the rate).
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    ctl.stroke_at(2500ms, straying_by_13);
    vpc.keyboard.type_at(3s, "/");
    ctl.stroke_at(3500ms, Points(1200, {512, 512}));
    Points diagonal;
    for (int i = 0; i < 12; ++i)
      diagonal.push_back({static_cast<uint16_t>(300 + 10 * i), static_cast<uint16_t>(300 + 3 * i)});
    ctl.stroke_at(16s, diagonal);
    Points held;
    for (int i = 0; i < 600; ++i) held.push_back({static_cast<uint16_t>(100 + i), 700});
    ctl.stroke_at(17s, held);
    // The stroke drawn from the ring after the Reset goes on into Linear mode at 24 s.
    vpc.keyboard.type_at(18s, "R").type_at(24s, "/").type_at(25s, "\x1b");
    std::ofstream("kinds.txt") << report_test::run_recorded(vpc);
  }
  std::vector<std::string> reports;
  for (const char* capture : {"pass.txt", "fail.txt", "kinds.txt"}) {
    for (const bool criteria : {false, true}) {
      const std::string json = std::string(capture) + (criteria ? ".hid.json" : ".json");
      std::vector<std::string> args = {"--json", json, "--panel-size", "256x192"};
      if (criteria) args.insert(args.end(), {"--criteria", "hid"});
      args.push_back(capture);
      const Outcome r = touchreport(args);
      EXPECT_EQ(r.status, 1 - (std::string(capture) == "pass.txt" && !criteria)) << r.err;
      reports.push_back(json);
    }
  }
  ASSERT_EQ(touchreport({"--json", "all.json", "--criteria", "hid", "--panel-size", "256x192",
                         "pass.txt", "fail.txt", "kinds.txt"})
                .status,
            1);
  // The hold of 11.99 s, measured; with --hold-seconds 20 too short to be.
  const Outcome longer = touchreport(
      {"--criteria", "hid", "--panel-size", "256x192", "--hold-seconds", "20", "kinds.txt"});
  EXPECT_NE(
      longer.out.find("not measured: no hold of 20 s or more (the longest: 11.99 s, stroke 2)"),
      std::string::npos)
      << longer.out;
  const Outcome check = run(
      {host_harness::find_program("python3"), "-c",
       "import copy, json, sys, jsonschema\n"
       "V = jsonschema.Draft202012Validator\n"
       "single = json.load(open(sys.argv[1]))\n"
       "comparison = json.load(open(sys.argv[2]))\n"
       "V.check_schema(single)\n"
       "V.check_schema(comparison)\n"
       "docs = [json.load(open(name)) for name in sys.argv[4:]]\n"
       "for doc in docs:\n"
       "    V(single).validate(doc)\n"
       "V(comparison).validate(json.load(open(sys.argv[3])))\n"
       "kinds = docs[-1]\n"
       "s = kinds['strokes']\n"
       "print([x['linear']['verdict'] for x in s], [x['report_rate']['left_out'] for x in s])\n"
       "print(kinds['report_rate']['left_out'], kinds['capture']['sha256'] is not None)\n"
       "def first(pred):\n"
       "    return next(i for i, x in enumerate(s) if pred(x))\n"
       "failing = first(lambda x: x['linear']['first_failing_sample'] is not None)\n"
       "undecided = first(lambda x: x['linear']['direction'] == 'none')\n"
       "hold = first(lambda x: x['hold'])\n"
       "moving = first(lambda x: not x['hold'] and x['rate_hz'] is not None)\n"
       "def stroke(i, path, value):\n"
       "    def change(doc):\n"
       "        target = doc['strokes'][i]\n"
       "        for key in path[:-1]:\n"
       "            target = target[key]\n"
       "        target[path[-1]] = value\n"
       "    return change\n"
       "def item(key, field, value):\n"
       "    def change(doc):\n"
       "        next(x for x in doc['criteria']['items'] if x['key'] == key)[field] = value\n"
       "    return change\n"
       "def top(path, value):\n"
       "    def change(doc):\n"
       "        target = doc\n"
       "        for key in path[:-1]:\n"
       "            target = target[key]\n"
       "        target[path[-1]] = value\n"
       "    return change\n"
       "hid = docs[-1]\n"
       "pairs = [\n"
       "    ('a first failing sample without its failure',\n"
       "     stroke(failing, ['linear', 'failure'], None), kinds),\n"
       "    ('a failure without its first failing sample',\n"
       "     stroke(failing, ['linear', 'first_failing_sample'], None), kinds),\n"
       "    ('a worst sample without a deviation',\n"
       "     stroke(undecided, ['linear', 'worst_sample'], 18), kinds),\n"
       "    ('a deviation without a direction',\n"
       "     stroke(undecided, ['linear', 'max_deviation'], 3), kinds),\n"
       "    ('jitter of a stroke that is no hold', stroke(moving, ['jitter'],\n"
       "     {'max': 1, 'rms': 1, 'max_mm': None, 'rms_mm': None}), kinds),\n"
       "    ('a hold without its jitter', stroke(hold, ['jitter'], None), kinds),\n"
       "    ('a window rate without an interval rate', stroke(moving, ['rate_hz'], None), kinds),\n"
       "    ('a measure and why it was not measured', item('linearity', 'not_measured', 'x'), "
       "hid),\n"
       "    ('neither a measure nor why', item('linearity-edge', 'not_measured', None), hid),\n"
       "    ('a hold for another criterion', item('linearity', 'hold',\n"
       "     {'samples': 10, 'duration_us': 1}), hid),\n"
       "    ('a window for another criterion', item('jump', 'window_us', 1000000), hid),\n"
       "    ('a jump in mm and in units', top(['wire', 'jump_over_units'], 10.24), kinds),\n"
       "    ('a port for an attempt that found none',\n"
       "     top(['connections', 1, 'found_us'], None), kinds),\n"
       "    ('a reason for a pass', top(['verdict'], 'pass'), kinds),\n"
       "]\n"
       "refused = 0\n"
       "for what, change, base in pairs:\n"
       "    doc = copy.deepcopy(base)\n"
       "    change(doc)\n"
       "    if list(V(single).iter_errors(doc)):\n"
       "        refused += 1\n"
       "    else:\n"
       "        print('accepted:', what)\n"
       "print('refused', refused, 'of', len(pairs))\n",
       SCHEMA, COMPARISON_SCHEMA, "all.json", reports[0], reports[1], reports[2], reports[3],
       reports[4], reports[5]});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            "['not judged', 'undecided', 'fail', 'pass', 'pass'] [None, None, None, 'reset', "
            "'handshake']\n"
            "2 True\n"
            "refused 14 of 14\n");
}

// Every field the report gained, each with a value, against the schema: connections that were
// found and one that ended on the error screen, a stroke drawn during a handshake (not judged),
// a mode key in the middle of a touch, a hold in mm, a stroke at one point (no angle), a byte
// lost and a report beyond the range, the panel and identity from the capture, and the
// criteria. So too each side of a comparison with mm, identity and criteria; and the page.
TEST_F(Touchreport, EveryNewFieldWithAValueFollowsTheSchema) {
  {
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    ctl.stroke_at(2450ms, {{300, 700}, {310, 700}, {320, 700}, {330, 700}});
    vpc.keyboard.type_at(3s, "/");
    ctl.stroke_at(3500ms, straight);
    // A mode key while the finger is down: the stroke changed mode.
    ctl.stroke_at(4500ms, vertical);
    vpc.keyboard.type_at(4545ms, "-");
    vpc.keyboard.type_at(5s, "/");
    Points hold(12, {512, 512});
    hold[5] = {513, 511};
    ctl.stroke_at(5500ms, hold);
    // A report that lost its last byte on the wire, then one beyond the 1024-unit range.
    ctl.bytes_at(6500ms, {0xC2, 0x02, 0x2C, 0x02});
    ctl.bytes_at(6510ms, {0xC2, 0x02, 0x2C, 0x02, 0x2C});
    ctl.touch_at(6520ms, 0x00, 300, 300);
    ctl.stroke_at(7000ms, {{500, 500}, {1100, 1474}});
    ctl.stroke_at(7500ms, Points(4, {700, 300}));
    ctl.cut_off_at(8s);
    vpc.keyboard.type_at(8s, "R");
    vpc.keyboard.type_at(16s, "\x1b");
    std::ofstream("every.txt") << report_test::run_recorded(
        vpc, {.panel = {"256x192", "SN-1", "J. Smith", "bezel\tloose"}});
  }
  const Outcome single = touchreport({"--json", "every.json", "--pdf", "every.pdf", "every.txt"});
  EXPECT_EQ(single.status, 1) << single.err;
  // The page says as much, read back.
  const Outcome page = run({host_harness::find_program("pdftotext"), "-layout", "every.pdf", "-"});
  EXPECT_EQ(std::count(page.out.begin(), page.out.end(), '\f'), 1);
  for (const char* expected :
       {"2 attempts, the last ended on \"Controller Error !\"", "serial SN-1; operator J. Smith",
        "256 x 192 mm (from the capture)", "linear*", "not judged",
        "the mode changed during the touch", "1 report cut", "reports outside the range"})
    EXPECT_NE(page.out.find(expected), std::string::npos) << expected << "\n" << page.out;
  const Outcome criteria =
      touchreport({"--criteria", "hid", "--json", "criteria.json", "every.txt"});
  EXPECT_EQ(criteria.status, 1) << criteria.err;
  const Outcome compared =
      touchreport({"--panel-size", "300x225", "--criteria", "hid", "--serial", "SN-2", "--json",
                   "compared.json", "every.txt", "pass.txt"});
  EXPECT_EQ(compared.status, 1) << compared.err;

  // What is printed of each report shows that the fields hold values, not only nulls.
  const Outcome check =
      run({host_harness::find_program("python3"), "-c",
           "import json, sys, jsonschema\n"
           "single = json.load(open(sys.argv[1]))\n"
           "comparison = json.load(open(sys.argv[2]))\n"
           "V = jsonschema.Draft202012Validator\n"
           "V.check_schema(comparison)\n"
           "def show(r):\n"
           "    s = r['strokes']\n"
           "    print([c['outcome'] for c in r['connections']], [c['reset'] for c in "
           "r['connections']],\n"
           "          [x['connection'] for x in s], [x['linear']['verdict'] for x in s],\n"
           "          [x['mode_changed'] for x in s], r['not_judged'])\n"
           "    print([x['straightness']['angle_deg'] is None for x in s if x['straightness']],\n"
           "          [x['jitter']['max_mm'] for x in s if x['jitter']],\n"
           "          r['wire']['cut_reports'], r['wire']['resynchronised'], "
           "r['wire']['out_of_range'],\n"
           "          r['wire']['jump_over_mm'], r['panel']['source'], r['identity'])\n"
           "    if r['criteria']:\n"
           "        print(r['criteria']['name'], len(r['criteria']['items']),\n"
           "              sorted({i['verdict'] for i in r['criteria']['items']}),\n"
           "              [i['measured'] is not None for i in r['criteria']['items']])\n"
           "    print(r['verdict'], r['verdict_reason'])\n"
           "for name in sys.argv[3:5]:\n"
           "    r = json.load(open(name))\n"
           "    V(single).validate(r)\n"
           "    show(r)\n"
           "c = json.load(open(sys.argv[5]))\n"
           "V(comparison).validate(c)\n"
           "print(c['verdict'], [x['side'] for x in c['sessions']])\n"
           "show(c['sessions'][0]['report'])\n",
           SCHEMA, COMPARISON_SCHEMA, "every.json", "criteria.json", "compared.json"});
  EXPECT_EQ(check.status, 0) << check.err;
  const std::string strokes =
      "['found', 'error screen'] [True, False] [1, 1, 1, 1, 1, 1] ['not judged', 'pass', "
      "'undecided', 'undecided', 'undecided', 'undecided'] [False, False, True, False, False, "
      "False] 1\n";
  const std::string identity = "{'note': 'bezel\\tloose', 'operator': 'J. Smith', 'serial': ";
  const std::string error = "connection attempt 2 found no controller (\"Controller Error !\")\n";
  // The hold lasts 0.11 s, short of the 10 s a hold for the stationary jitter and rate lasts;
  // touchcal's accuracy is not measured on a capture of touchtest.
  const std::string hid =
      "hid 11 ['fail', 'not measured', 'pass'] [False, True, False, True, False, True, True, "
      "True, True, True, False]\n"
      "fail criteria hid not met: stationary jitter, linearity near an edge, report rate held "
      "still, edge reach, left (smallest X), edge reach, right (largest X), edge reach, top "
      "(smallest Y), edge reach, bottom (largest Y); " +
      error;
  EXPECT_EQ(check.out, strokes + "[False, False, False, False, True] [0.284] 1 1 2 3.0 capture " +
                           identity + "'SN-1'}\nfail " + error + strokes +
                           "[False, False, False, False, True] [0.284] 1 1 2 3.0 capture " +
                           identity + "'SN-1'}\n" + hid + "fail ['A', 'B']\n" + strokes +
                           "[False, False, False, False, True] [0.333] 1 1 2 3.0 option " +
                           identity + "'SN-2'}\n" + hid);
}

TEST_F(Touchreport, ThePdfIsOnePageThatReadsBack) {
  const Outcome r = touchreport({"--pdf", "fail.pdf", "--svg", "fail.svg", "fail.txt"});
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string pdftotext = host_harness::find_program("pdftotext");
  const std::string pdftoppm = host_harness::find_program("pdftoppm");
  ASSERT_NE(pdftotext, "");
  ASSERT_NE(pdftoppm, "");

  const Outcome text = run({pdftotext, "-layout", "fail.pdf", "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* expected :
       {"Touch controller report", "FAIL", "COM1, version 2.35, range 1024 x 1024",
        "2026-12-24 02:54:15 UTC", "H 5, V 12", "worst: stroke 2 (horizontal), deviation 13 > V 12",
        "#2: 13 > 12", "Coverage", "Report intervals", "fail at 7", "13/12"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  EXPECT_EQ(text.out.find("PASS"), std::string::npos);
  // One page: a form feed ends each.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\f'), 1);

  const Outcome render = run({pdftoppm, "-r", "72", "fail.pdf", "page"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_FALSE(fs::exists("page-2.ppm"));
  const page_reading::Pixmap page = page_reading::read_ppm("page-1.ppm");
  EXPECT_EQ(page.width, 596);  // A4 at 72 dots an inch, rounded up
  EXPECT_EQ(page.height, 842);
  // The red of the verdict and of the failing stroke, the light green of the passing ones
  // (drawn light, under the failing ones), the blue of the coverage map.
  EXPECT_GT(page.count([](int r, int g, int b) { return r > 180 && g < 80 && b < 80; }), 200);
  EXPECT_GT(page.count([](int r, int g, int b) { return g > r + 35 && g > b + 20; }), 100);
  EXPECT_GT(page.count([](int r, int g, int b) { return b > 150 && r < 120 && g < 160; }), 50);

  const std::string svg = test_support::file_text("fail.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(Touchreport, TwoSessionsSideBySide) {
  const Outcome r = touchreport({"pass.txt", "fail.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("capture"), std::string::npos);
  EXPECT_NE(r.out.find("pass.txt"), std::string::npos);
  EXPECT_NE(r.out.find("fail.txt"), std::string::npos);
  EXPECT_NE(r.out.find("verdict        PASS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("strokes        2 (0 failing)"), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r), "FAIL  B fails: stroke 2 (horizontal), deviation 13 > V 12") << r.out;
  const Outcome same = touchreport({"pass.txt", "pass.txt"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(last_line(same), "PASS  both sessions pass");
}

// A stroke undecided at its fifth distinct sample fails there, although its sixth decides it
// horizontal and it never strays by more than V: every output says why it failed, none gives
// its deviation as the reason.
TEST_F(Touchreport, AFailureAtTheDirectionDecisionSaysSoInEveryOutput) {
  const Points undecided_then_horizontal = {{100, 800}, {100, 800}, {120, 800},
                                            {140, 800}, {160, 800}, {180, 805},
                                            {200, 800}, {250, 802}, {300, 800}};
  record("decision.txt", {straight, undecided_then_horizontal});
  const std::string reason = "direction not decided at sample 5";

  const Outcome table =
      touchreport({"--json", "decision.json", "--pdf", "decision.pdf", "decision.txt"});
  ASSERT_EQ(table.status, 1) << table.err;
  EXPECT_EQ(last_line(table), "FAIL  worst: stroke 2, " + reason) << table.out;
  const Outcome compared = touchreport({"pass.txt", "decision.txt"});
  EXPECT_EQ(last_line(compared), "FAIL  B fails: stroke 2, " + reason) << compared.out;
  EXPECT_NE(compared.out.find(reason), std::string::npos) << compared.out;

  const std::string json = test_support::file_text("decision.json");
  EXPECT_NE(json.find("\"failure\": \"direction\""), std::string::npos) << json;
  const Outcome pdf = run({host_harness::find_program("pdftotext"), "decision.pdf", "-"});
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  for (const std::string& expected : {"worst: stroke 2, " + reason, "#2: " + reason})
    EXPECT_NE(pdf.out.find(expected), std::string::npos) << expected << "\n" << pdf.out;
  for (const std::string& output : {table.out, compared.out, pdf.out})
    EXPECT_EQ(output.find("<= V 12"), std::string::npos) << output;
}

// Control characters from outside (a file's name, an argument, a capture's own text) reach the
// terminal as escapes, on stdout and on stderr alike.
TEST_F(Touchreport, ControlCharactersFromOutsideAreWrittenAsEscapes) {
  const std::string evil = "\x1b]0;pwned\x07\x1b[2J";
  const std::string shown = "\\x1B]0;pwned\\x07\\x1B[2J";
  fs::copy_file("fail.txt", "fail" + evil + ".txt");
  {
    std::string text = test_support::file_text("fail.txt");
    const std::string program = "PC program touchtest";
    ASSERT_NE(text.find(program), std::string::npos);
    text.replace(text.find(program), program.size(), "PC program touch" + evil + "test");
    std::ofstream("program.txt") << text;
  }
  struct Row {
    std::vector<std::string> args;
    std::string said;  // on stdout and stderr together
  };
  const Row rows[] = {
      {{"fail" + evil + ".txt"}, "capture     fail" + shown + ".txt"},
      {{"missing" + evil + ".txt"}, "touchreport: missing" + shown + ".txt: "},
      {{"program.txt"}, "recorded    touch" + shown + "test"},
      {{"pass.txt", "fail" + evil + ".txt"}, "fail" + shown + ".txt"},
      {{"--json", "no-dir" + evil + "/r.json", "fail.txt"},
       "touchreport: --json no-dir" + shown + "/r.json"},
      {{"--tolerances", evil, "fail.txt"}, "not \"" + shown + "\""},
      {{"--ts-def", evil, "fail.txt"}, "touchreport: " + shown + ": "},
      {{"--bogus" + evil, "fail.txt"}, shown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = touchreport(row.args);
    const std::string both = r.out + r.err;
    EXPECT_NE(both.find(row.said), std::string::npos) << both;
    for (size_t i = 0; i < both.size(); ++i) {
      const auto byte = static_cast<unsigned char>(both[i]);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "a raw " << int(byte);
    }
  }
}

// Under a file-size limit (ulimit -f) smaller than the report, its write fails as on a full
// disk: said, exit 2, the file that stood there kept and no temporary left, instead of the
// program ending by SIGXFSZ midway.
TEST_F(Touchreport, AReportPastAFileSizeLimitIsNotWrittenAndSaysWhy) {
  for (const char* option : {"--json", "--pdf", "--svg"}) {
    SCOPED_TRACE(option);
    const std::string name = std::string("report.") + (option + 2);
    std::ofstream(name) << "the last report\n";
    const Outcome r =
        run({"/usr/bin/prlimit", "--fsize=1000", "--", TOUCHREPORT, option, name, "fail.txt"});
    EXPECT_EQ(r.status, 2) << "ended by a signal?\n" << r.err;
    EXPECT_NE(r.err.find("touchreport: " + name + ": not written: " + std::strerror(EFBIG)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test_support::file_text(name), "the last report\n");
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left: " << entry.path();
  }
}

TEST_F(Touchreport, AReportFileThatIsNotARegularFileIsLeftAlone) {
  std::ofstream("precious.txt") << "the user's";
  fs::create_symlink("precious.txt", "link.pdf");
  const Outcome r = touchreport({"--pdf", "link.pdf", "--json", "ok.json", "pass.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err,
      "touchreport: link.pdf: not written: a symbolic link, not a regular file: left alone\n");
  EXPECT_EQ(last_line(r).rfind("PASS", 0), 0u);  // the table is printed all the same
  EXPECT_EQ(test_support::file_text("precious.txt"), "the user's");
  EXPECT_TRUE(fs::is_symlink("link.pdf"));
  EXPECT_TRUE(fs::exists("ok.json"));
}

// touchtest --report: the session replayed from a capture on COM1, ended by SIGTERM, leaves
// its report; the same strokes give the same verdict.
TEST_F(Touchreport, TouchtestWritesTheReportOfItsSessionWhenItEnds) {
  const std::string original = test_support::file_text("fail.txt");
  const size_t expected = com1_rx_lines(original);
  fs::create_directory("tmp");
  for (const std::string report : {"session.json", "session.pdf"}) {
    SCOPED_TRACE(report);
    // The session's capture is watched until every byte has come again. Without --capture
    // it is recorded in a temporary directory, removed at the end.
    const bool watched = report == "session.json";
    std::vector<std::string> argv = {TOUCHTEST,  "--com1", "replay:fail.txt", "--com2", "",
                                     "--report", report};
    // What is said of the panel is recorded, and the report made from the capture shows it.
    if (watched)
      argv.insert(argv.end(), {"--capture", "session.txt", "--panel-size", "256x192", "--operator",
                               "J. Smith"});
    host_harness::Child touchtest(
        argv,
        {"SDL_VIDEODRIVER=offscreen", "TMPDIR=" + (fs::current_path() / "tmp").string(),
         // SDL keeps allocations to the end of the process that are not ours to free.
         "ASAN_OPTIONS=detect_leaks=0"},
        fs::current_path().string());
    // The session's file: the one named, or the one in the temporary directory.
    const auto session = [&]() -> std::string {
      if (watched) return test_support::file_text("session.txt");
      for (const fs::directory_entry& e : fs::directory_iterator("tmp"))
        return test_support::file_text(e.path() / "session.txt");
      return {};
    };
    EXPECT_TRUE(host_harness::wait_until([&] { return com1_rx_lines(session()) >= expected; }));
    kill(touchtest.pid(), SIGTERM);
    const Outcome run = touchtest.finish(20s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(fs::is_empty("tmp"));
  }
  const std::string json = test_support::file_text("session.json");
  // This session's strokes were drawn in Line mode (no key was typed): their Linear figures
  // are given, and none is judged.
  EXPECT_NE(json.find("\"verdict\": \"none\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"max_deviation\": 13"), std::string::npos);
  EXPECT_NE(json.find("\"file\": \"session.txt\""), std::string::npos);
  EXPECT_NE(json.find("\"operator\": \"J. Smith\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"source\": \"capture\""), std::string::npos);
  EXPECT_NE(json.find("\"max_deviation_mm\": 2.438"), std::string::npos);
  const std::string capture = test_support::file_text("session.txt");
  EXPECT_EQ(capture.rfind("touchbench-capture 4\n", 0), 0u);
  EXPECT_NE(capture.find(" PC panel 256x192\n"), std::string::npos);
  EXPECT_NE(capture.find(" PC operator J. Smith\n"), std::string::npos);
  const Outcome text = run({host_harness::find_program("pdftotext"), "session.pdf", "-"});
  EXPECT_NE(text.out.find("not kept (format 2, touchtest 1.1)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("NO VERDICT"), std::string::npos);
  EXPECT_NE(text.out.find("no stroke was drawn in Linear mode"), std::string::npos) << text.out;
}

// touchtest --replay recorded again with --capture: what the replayed capture said of the panel
// is recorded again, each part the command line does not say anew, and the report shows it.
TEST_F(Touchreport, AReplayRecordedAgainKeepsWhatItsCaptureSaidOfThePanel) {
  {
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    vpc.keyboard.type_at(2s, "/");
    ctl.stroke_at(2500ms, straight);
    ctl.stroke_at(3500ms, vertical);
    vpc.keyboard.type_at(4500ms, "\x1b");
    std::ofstream("panel.txt") << report_test::run_recorded(
        vpc, {.panel = {"256x192", "SN-1", "J. Smith", "bezel #2\tloose"}});
  }
  const std::string original = test_support::file_text("panel.txt");
  ASSERT_NE(original.find(" PC note bezel \\x232\\tloose\n"), std::string::npos) << original;
  const size_t expected = com1_rx_lines(original);
  host_harness::Child touchtest({TOUCHTEST, "--replay", "panel.txt", "--capture", "again.txt",
                                 "--serial", "SN-2", "--report", "again.json"},
                                {"SDL_VIDEODRIVER=offscreen", "ASAN_OPTIONS=detect_leaks=0"},
                                fs::current_path().string());
  EXPECT_TRUE(host_harness::wait_until(
      [&] { return com1_rx_lines(test_support::file_text("again.txt")) >= expected; }));
  kill(touchtest.pid(), SIGTERM);
  const Outcome run = touchtest.finish(20s);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string again = test_support::file_text("again.txt");
  EXPECT_EQ(again.rfind("touchbench-capture 4\n", 0), 0u);
  for (const char* line : {" PC panel 256x192\n", " PC serial SN-2\n", " PC operator J. Smith\n",
                           " PC note bezel \\x232\\tloose\n", "# replay of panel.txt\n"})
    EXPECT_NE(again.find(line), std::string::npos) << line << again;
  EXPECT_EQ(again.find(" PC serial SN-1\n"), std::string::npos) << again;
  const std::string json = test_support::file_text("again.json");
  EXPECT_NE(json.find("\"serial\": \"SN-2\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"operator\": \"J. Smith\""), std::string::npos);
  EXPECT_NE(json.find("\"note\": \"bezel #2\\tloose\""), std::string::npos);
  EXPECT_NE(json.find("\"source\": \"capture\""), std::string::npos);
  EXPECT_NE(json.find("\"verdict\": \"pass\""), std::string::npos);
}

TEST_F(Touchreport, TouchtestRefusesAReportItCouldNotWriteBeforeItStarts) {
  std::ofstream("precious.txt") << "the user's";
  fs::create_symlink("precious.txt", "link.pdf");
  const Outcome link = run({TOUCHTEST, "--com1", "", "--com2", "", "--report", "link.pdf"});
  EXPECT_EQ(link.status, 2);
  EXPECT_EQ(link.err, "touchtest: --report link.pdf: not a regular file: left alone\n");
  EXPECT_EQ(test_support::file_text("precious.txt"), "the user's");
  const Outcome ending = run({TOUCHTEST, "--report", "session.txt"});
  EXPECT_EQ(ending.status, 2);
  EXPECT_NE(ending.err.find("--report: \"session.txt\" ends in neither .pdf, .svg nor .json"),
            std::string::npos)
      << ending.err;
}

}  // namespace

// "-" is standard output for a report, which then takes the table's place; a coverage asked
// for fails a session that covered less; a value out of its range is one line and status 2.
TEST_F(Touchreport, StandardOutputCoverageAndValuesOutOfRange) {
  const Outcome json = run({TOUCHREPORT, "--json", "-", "pass.txt"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"format\": \"touchreport 3\""), std::string::npos);
  EXPECT_EQ(json.out.find("PASS  worst"), std::string::npos);  // no table in the JSON
  EXPECT_FALSE(fs::exists("-"));
  const Outcome svg = run({TOUCHREPORT, "--svg", "-", "--json", "p.json", "pass.txt"});
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos);
  EXPECT_TRUE(fs::exists("p.json"));

  struct Row {
    std::vector<std::string> args;
    int status;
    std::string last_line;
    std::string err;
  };
  const Row rows[] = {
      {{"--require-coverage", "50", "pass.txt"},
       1,
       "FAIL  coverage 4.7 % is below the 50.0 % required; worst: stroke 1 (horizontal), "
       "deviation 4 <= V 12",
       ""},
      {{"--require-coverage=1", "pass.txt"},
       0,
       "PASS  worst: stroke 1 (horizontal), deviation 4 <= V 12",
       ""},
      {{"--require-coverage", "101", "pass.txt"},
       2,
       "",
       "touchreport: --require-coverage wants a percentage from 0 to 100, e.g. 60, not \"101\""
       "; usage: touchreport [OPTION]... CAPTURE... (touchreport --help lists them)\n"},
      {{"--tolerances", "-1,5", "pass.txt"},
       2,
       "",
       "touchreport: --tolerances wants H,V in controller units, e.g. 12,12, not \"-1,5\""
       "; usage: touchreport [OPTION]... CAPTURE... (touchreport --help lists them)\n"},
      {{"--json", "-", "--svg", "-", "pass.txt"},
       2,
       "",
       "touchreport: only one of --json, --pdf and --svg can be - (standard output)"
       "; usage: touchreport [OPTION]... CAPTURE... (touchreport --help lists them)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.args[1]);
    std::vector<std::string> argv = {TOUCHREPORT};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const Outcome r = run(argv);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(last_line(r), row.last_line) << r.out;
    EXPECT_EQ(r.err, row.err);
  }
}

// --criteria: hid or a file, listed in the text, the JSON (against its schema) and the page;
// without the panel's size, or with a file that is none, trouble said in one line.
TEST_F(Touchreport, CriteriaInEveryOutputAndWhatTheyNeed) {
  std::ofstream("mine.criteria")
      << "# a looser bench: its steps are 12.5 mm\nlinearity 5\njump 20\n";
  std::ofstream("broken.criteria") << "linearity five\n";
  const Outcome hid = touchreport({"--criteria", "hid", "--panel-size", "256x192", "--json",
                                   "c.json", "--pdf", "c.pdf", "pass.txt"});
  EXPECT_EQ(hid.status, 1) << hid.err;  // no hold, no edge reached: hid is not met
  EXPECT_NE(hid.out.find("criteria    hid, in mm on the panel"), std::string::npos) << hid.out;
  EXPECT_NE(
      hid.out.find("  stationary jitter                      <= 0.5 mm  not measured: no hold"),
      std::string::npos)
      << hid.out;
  EXPECT_NE(hid.out.find("\nFAIL  criteria hid not met: stationary jitter, "), std::string::npos);
  const std::string python = host_harness::find_program("python3");
  const Outcome check = run({python, "-c",
                             "import json, sys, jsonschema\n"
                             "jsonschema.validate(json.load(open(sys.argv[2])),\n"
                             "                    json.load(open(sys.argv[1])),\n"
                             "                    cls=jsonschema.Draft202012Validator)\n"
                             "print('valid')\n",
                             SCHEMA, "c.json"});
  EXPECT_EQ(check.out, "valid\n") << check.err;
  EXPECT_NE(test_support::file_text("c.json").find("\"key\": \"edge-reach\""), std::string::npos);
  const Outcome page = run({host_harness::find_program("pdftotext"), "c.pdf", "-"});
  for (const char* expected : {"Criteria hid, in mm on the panel", "stationary jitter",
                               "not measured", "edge reach, left (smallest X)", "<= 0.5 mm"})
    EXPECT_NE(page.out.find(expected), std::string::npos) << expected << "\n" << page.out;

  const Outcome mine =
      touchreport({"--criteria", "mine.criteria", "--panel-size=256x192", "pass.txt"});
  EXPECT_EQ(mine.status, 0) << mine.out << mine.err;
  EXPECT_NE(mine.out.find("\nPASS  criteria mine.criteria met\n"), std::string::npos) << mine.out;

  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--criteria", "hid", "pass.txt"},
       "touchreport: pass.txt: --criteria hid needs the panel's size, which the capture does not "
       "record: give --panel-size WxH\n"},
      {{"--criteria", "broken.criteria", "pass.txt"},
       "touchreport: broken.criteria: line 1: linearity wants one limit above 0, e.g. "
       "linearity 0.5\n"},
      {{"--criteria", "none.criteria", "pass.txt"}, "touchreport: none.criteria: "},
      {{"--criteria", "pass.txt", "--json", "pass.txt", "pass.txt"}, "touchreport: --json "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = touchreport(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
  }
}
