// The article registry against the emulated register: preparing a new register, reading its
// articles, departments and units, and finding or programming the article of a sale.
#include "receipt/article_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "register_fixture.h"

namespace tambo::receipt::testing {
namespace {

class ArticleRegistryTest : public RegisterFixture {
  protected:
    void SetUp() override {
        RegisterFixture::SetUp();
        OpenPort();
    }

    // Looks up or programs an article that is expected to succeed, through a session of its own.
    // It works from the lists the registry holds in memory, so a test must load them first. On
    // failure the test is marked failed but goes on with the number returned.
    int Find(const std::string& name, const std::string& vatGroup, const std::string& unit) {
        DeviceSession session = Session();
        int article = 0;
        std::string error;
        EXPECT_TRUE(registry.FindOrProgramArticle(session, name, vatGroup, unit, article, error))
            << name << "/" << vatGroup << "/" << unit << ": " << error;
        return article;
    }
};

TEST_F(ArticleRegistryTest, FreshRegisterGetsZReportUnitsDepartmentsAndMarkerOnTheWire) {
    DeviceSession session = Session();
    std::string error;
    // Starts as the opposite of the expected answer, so the check passes only if the call really
    // writes it.
    bool prepared = true;
    ASSERT_TRUE(registry.IsDevicePrepared(session, prepared, error)) << error;
    EXPECT_FALSE(prepared);
    // Drops the frame of the check above, so the indexes below count from the first programming
    // step.
    emu.ClearReceived();

    ASSERT_TRUE(registry.ProgramDeviceForDriver(session, error)) << error;

    const auto frames = emu.Received();
    // In order: the day's closing and the article report, ten units, fifty departments, and the
    // marker. That makes 63 frames, with the marker at index 62.
    ASSERT_EQ(frames.size(), 2u + 10u + 50u + 1u);
    EXPECT_EQ(frames[0].command, 69);
    EXPECT_EQ(frames[0].data, "1N");
    EXPECT_EQ(frames[1].command, 111);
    EXPECT_EQ(frames[1].data, "Z");
    // The text is the first input; the second (empty) one adds the trailing comma.
    EXPECT_EQ(frames[2].data, "P1,BUC\t3,");
    EXPECT_EQ(frames[11].data, "P10,POR\t3,");
    // Units take frames 2 to 11. Their numbers on the register start at 1, so the name at index u
    // belongs to unit u + 1.
    for (size_t u = 0; u < kDriverUnitNames.size(); ++u) {
        EXPECT_EQ(frames[2 + u].command, 196);
        EXPECT_EQ(frames[2 + u].data, "P" + std::to_string(u + 1) + "," + kDriverUnitNames[u] + "\t3,");
    }
    EXPECT_EQ(frames[12].data, "P1,Dept.1\nA,0,9,1");
    EXPECT_EQ(frames[16].data, "P5,Dept.5\n ,0,9,1");
    EXPECT_EQ(frames[61].data, "P50,Dept.50\n ,0,9,10");
    // Department d is in frame 11 + d. The VAT letter changes fastest and the unit moves on after
    // every five departments. Department 8, for example, has letter C, as 7 % 5 is 2, and unit 2,
    // as 7 / 5 + 1 is 2. Every fifth department carries a blank in place of a letter.
    for (int d = 1; d <= 50; ++d) {
        const auto& frame = frames[11 + static_cast<size_t>(d)];
        const std::string letter = d % 5 == 0 ? " " : std::string(1, static_cast<char>('A' + (d - 1) % 5));
        EXPECT_EQ(frame.command, 131);
        EXPECT_EQ(frame.data, "P" + std::to_string(d) + ",Dept." + std::to_string(d) + "\n" + letter +
                                  ",0,9," + std::to_string((d - 1) / 5 + 1));
    }
    // Department 99 is the marker IsDevicePrepared looks for. Being written last, it is there only
    // if every earlier step went through.
    EXPECT_EQ(frames[62].command, 131);
    EXPECT_EQ(frames[62].data, "P99,TAMBO\n ,0,9,1");

    // The day was closed before anything was programmed.
    const auto ledger = emu.Ledger();
    ASSERT_GE(ledger.size(), 2u);
    EXPECT_EQ(ledger[0].kind, "z_report");
    EXPECT_EQ(emu.State().zCounter, 1);

    const auto state = emu.State();
    for (size_t u = 0; u < kDriverUnitNames.size(); ++u) {
        const auto& unit = state.units.at(static_cast<int>(u + 1));
        EXPECT_EQ(unit.name, kDriverUnitNames[u]);
        EXPECT_EQ(unit.decimals, 3);
    }
    // The same layout computed the other way, from unit and group to department: unit 3 with group
    // 5 gives 2 * 5 + 5 = 15. The register stores the blank letter as group 5.
    for (int unit = 1; unit <= 10; ++unit) {
        for (int group = 1; group <= 5; ++group) {
            const int d = (unit - 1) * 5 + group;
            const auto& department = state.departments.at(d);
            EXPECT_EQ(department.name, "Dept." + std::to_string(d));
            EXPECT_EQ(department.vatGroup, group) << d;
            EXPECT_EQ(department.unit, unit) << d;
        }
    }
    EXPECT_EQ(state.departments.at(99).name, "TAMBO");
    EXPECT_EQ(state.departments.at(99).vatGroup, 5);

    ASSERT_TRUE(registry.IsDevicePrepared(session, prepared, error)) << error;
    EXPECT_TRUE(prepared);
}

TEST_F(ArticleRegistryTest, ReadsAfterPreparingGive99DepartmentsTenUnitsAndNoArticles) {
    DeviceSession session = Session();
    std::string error;
    ASSERT_TRUE(registry.ProgramDeviceForDriver(session, error)) << error;
    emu.ClearReceived();

    std::vector<std::string> progress;
    // One list collects the messages of all three reads, so their order is checked along with
    // their text.
    const ProgressCallback record = [&progress](const std::string& text) { progress.push_back(text); };
    ASSERT_TRUE(registry.ReadArticles(session, record, error)) << error;
    ASSERT_TRUE(registry.ReadDepartments(session, record, error)) << error;
    ASSERT_TRUE(registry.ReadUnits(session, record, error)) << error;

    EXPECT_TRUE(registry.Articles().empty());
    // An empty article table still costs one request, the one the register answers with F.
    EXPECT_EQ(Frames(107).size(), 1u);
    // All 99 departments are read, including those the driver did not program. Number 61, for
    // instance, still has the register's own name.
    ASSERT_EQ(registry.Departments().size(), 99u);
    ASSERT_EQ(Frames(131, "R").size(), 99u);
    EXPECT_EQ(Frames(131, "R").back().data, "R99");
    for (int d = 1; d <= 50; ++d) {
        const Department& department = registry.Departments()[static_cast<size_t>(d - 1)];
        EXPECT_EQ(department.number, d);
        EXPECT_EQ(department.name, "Dept." + std::to_string(d));
        EXPECT_EQ(department.vatLetter, kGroupLetters[static_cast<size_t>((d - 1) % 5)]) << d;
        EXPECT_EQ(department.unit, (d - 1) / 5 + 1) << d;
    }
    EXPECT_EQ(registry.Departments()[98].name, "TAMBO");
    EXPECT_EQ(registry.Departments()[98].vatLetter, "");
    EXPECT_EQ(registry.Departments()[60].name, "DEPARTAMENT 61");

    ASSERT_EQ(registry.Units().size(), 10u);
    EXPECT_EQ(Frames(196, "R").size(), 10u);
    for (size_t u = 0; u < kDriverUnitNames.size(); ++u) {
        EXPECT_EQ(registry.Units()[u].number, static_cast<int>(u + 1));
        EXPECT_EQ(registry.Units()[u].name, kDriverUnitNames[u]);
        EXPECT_EQ(registry.Units()[u].decimals, 3);
    }

    // Departments fill entries 0 to 98 and units 99 to 108. Articles add nothing, because a
    // message comes only for an article found.
    ASSERT_EQ(progress.size(), 99u + 10u);
    EXPECT_EQ(progress.front(), "Incarcare departament 1");
    EXPECT_EQ(progress[98], "Incarcare departament 99");
    EXPECT_EQ(progress[99], "Incarcare Unitate Masura 1");
    EXPECT_EQ(progress.back(), "Incarcare Unitate Masura 10");
}

TEST_F(ArticleRegistryTest, PreparedIsDecidedByTheNameOfDepartment99InAnyCase) {
    struct Case {
        std::string name;
        bool prepared;
    };
    // Case and surrounding spaces do not matter, but the whole name has to match, so TAMBO 2 does
    // not count as prepared.
    const std::vector<Case> cases = {
        {"TAMBO", true}, {"tambo", true}, {"  Tambo ", true}, {"DEPARTAMENT 99", false}, {"TAMBO 2", false},
    };
    for (const Case& c : cases) {
        emu.ModifyState([&c](emulator::RegisterState& state) { state.departments[99].name = c.name; });
        DeviceSession session = Session();
        // Starts as the opposite of the expected value, so an answer that was never written fails
        // the case.
        bool prepared = !c.prepared;
        std::string error;
        ASSERT_TRUE(registry.IsDevicePrepared(session, prepared, error)) << error;
        EXPECT_EQ(prepared, c.prepared) << c.name;
        EXPECT_EQ(Frames(131).back().data, "R99");
    }
}

TEST_F(ArticleRegistryTest, ProgrammingStopsAtTheFirstFailedStepWithItsText) {
    struct Case {
        const char* what;
        std::function<void(emulator::Emulator&)> fault;
        std::string error;
        size_t frames;
    };
    // The frame count shows where programming stopped. A refused Z report ends it after 1 frame,
    // while an unanswered one is sent 3 times. The first department is reached after 2 reports and
    // 10 units, so its refusal comes at frame 13.
    const std::vector<Case> cases = {
        {"Z report refused", [](emulator::Emulator& e) { e.SetErrorNumber(69, 82); },
         "69,1N :DAILY_Z_REPORT_NOT_PRINTED", 1},
        {"Z report unanswered", [](emulator::Emulator& e) { e.SetSilent(3); },
         "69,1N :ERROR Reading :Timeout", 3},
        {"article report", [](emulator::Emulator& e) { e.SetResultCode(111, "F"); },
         "111,Z :Result code different from P(erformed), received:F", 2},
        {"first unit", [](emulator::Emulator& e) { e.SetResultCode(196, "F"); },
         "196,P1,BUC\t3:Result code different from P(erformed), received:F", 3},
        {"first department", [](emulator::Emulator& e) { e.SetResultCode(131, "F"); },
         "Department Programming F code on printer", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.ClearReceived();
        c.fault(emu);
        DeviceSession session = Session();
        std::string error;
        EXPECT_FALSE(registry.ProgramDeviceForDriver(session, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(emu.Received().size(), c.frames);
        EXPECT_TRUE(Frames(131, "P99").empty()) << "the marker is written last";
        // Lifts every fault a case may have set, so that the next one fails only at its own step.
        for (int command : {69, 111, 131, 196}) {
            emu.SetErrorNumber(command, 0);
            emu.SetResultCode(command, "");
        }
    }
    bool prepared = true;
    DeviceSession session = Session();
    std::string error;
    ASSERT_TRUE(registry.IsDevicePrepared(session, prepared, error)) << error;
    EXPECT_FALSE(prepared) << "a half-prepared register is prepared again at the next start";
}

TEST_F(ArticleRegistryTest, DepartmentsAreRefusedWhileTheDayHoldsSales) {
    // What a forced F stands for above: the register itself refuses departments after a sale.
    emu.ModifyState([](emulator::RegisterState& state) { state.daySales = true; });
    DeviceSession session = Session();
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    // Sends the raw department line without going through the registry, to show that the F comes
    // from the register's own rule about sales.
    EXPECT_FALSE(SendDeviceLine(session, "131,P1,Dept.1\nA,0,9,1", command, error));
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->ResultNotPerformed);
    // Preparing closes the day first, so the same register takes its departments.
    ASSERT_TRUE(registry.ProgramDeviceForDriver(session, error)) << error;
    EXPECT_EQ(emu.State().departments.at(1).name, "Dept.1");
}

TEST_F(ArticleRegistryTest, PaineIsProgrammedOnceUnderItsUpperCaseNameAndReused) {
    PrepareAndLoad();
    emu.ClearReceived();

    EXPECT_EQ(Find("paine", "1", "buc"), 1);
    const auto programmed = Frames(107);
    ASSERT_EQ(programmed.size(), 1u);
    EXPECT_EQ(programmed[0].data, "PA1,1,PAINE\n,1");
    const auto state = emu.State();
    ASSERT_EQ(state.articles.count(1), 1u);
    EXPECT_EQ(state.articles.at(1).name, "PAINE");
    EXPECT_EQ(state.articles.at(1).department, 1);
    ASSERT_EQ(registry.Articles().size(), 1u);
    EXPECT_EQ(registry.Articles()[0].name, "PAINE");
    EXPECT_EQ(registry.Articles()[0].department, 1);

    EXPECT_EQ(Find("Paine", "1", "BUC"), 1);
    // Bucata finds the same article as BUC because only the first three letters of the unit count,
    // upper-cased.
    EXPECT_EQ(Find("PAINE", "1", "Bucata"), 1);
    EXPECT_EQ(Frames(107).size(), 1u) << "a known article is not programmed again";
    EXPECT_EQ(registry.Articles().size(), 1u);
}

TEST_F(ArticleRegistryTest, DepartmentFollowsVatGroupAndUnitWithBucAsFallback) {
    PrepareAndLoad();
    struct Case {
        std::string name;
        std::string vatGroup;
        std::string unit;
        int department;
    };
    // The department is (unit - 1) * 5 + group. For portie, cut to POR, that is unit 10 with group
    // 4: 9 * 5 + 4 = 49. An unknown or absent unit is replaced by BUC while the VAT group is kept,
    // so cafea in group 2 lands in department 2.
    const std::vector<Case> cases = {
        {"paine", "1", "buc", 1},       // A, BUC
        {"lapte", "2", "KILOGRAM", 2},  // KIL is no unit: B with BUC
        {"apa", "5", "buc", 5},         // no VAT: the department with the empty letter
        {"mere", "1", "kg", 6},         // A, KG
        {"zahar", "3", "Kg ", 8},       // C, KG
        {"faina", "5", "gr", 15},       // no VAT, GR
        {"ulei", "4", "L", 19},         // D, L
        {"sfoara", "2", "m", 27},       // B, M
        {"cutie", "1", "bax", 41},      // A, BAX
        {"supa", "4", "portie", 49},    // D, POR
        {"vin", "6", "buc", 1},         // groups above 5 sell as A
        {"ceai", "3", "", 3},           // no unit: BUC
        {"cafea", "2", "xyz", 2},       // unknown unit: BUC
    };
    for (const Case& c : cases) {
        const int article = Find(c.name, c.vatGroup, c.unit);
        const auto state = emu.State();
        ASSERT_EQ(state.articles.count(article), 1u) << c.name;
        EXPECT_EQ(state.articles.at(article).department, c.department) << c.name;
        // A newly programmed article is added at the end of the list, so the last entry is the one
        // just made.
        EXPECT_EQ(registry.Articles().back().department, c.department) << c.name;
        EXPECT_EQ(registry.Articles().back().number, article) << c.name;
    }
    EXPECT_EQ(registry.Articles().size(), cases.size());
}

TEST_F(ArticleRegistryTest, SameNameInAnotherDepartmentIsAnotherArticle) {
    PrepareAndLoad();
    // An article is identified by its name together with its department. The same name in group 1
    // and group 5 leads to departments 1 and 5, and therefore to two numbers.
    const int withVat = Find("apa", "1", "buc");
    const int withoutVat = Find("apa", "5", "buc");
    EXPECT_NE(withVat, withoutVat);
    EXPECT_EQ(Find("APA", "5", "buc"), withoutVat);
    EXPECT_EQ(emu.State().articles.at(withoutVat).department, 5);
    EXPECT_EQ(Frames(107, "P").size(), 2u);
}

TEST_F(ArticleRegistryTest, NewNumbersFollowTheHighestArticleOfTheRegister) {
    // Placed on the register before the registry loads, leaving gaps below 3 and between 3 and 7.
    emu.ModifyState([](emulator::RegisterState& state) {
        for (int number : {3, 7}) {
            emulator::Article article;
            article.number = number;
            article.name = "VECHI " + std::to_string(number);
            article.department = 1;
            state.articles[number] = article;
        }
    });
    PrepareAndLoad();
    ASSERT_EQ(registry.Articles().size(), 2u);
    // One above the highest number, 7; the gaps are not filled.
    EXPECT_EQ(Find("nou", "1", "buc"), 8);
    EXPECT_EQ(Find("vechi 3", "1", "buc"), 3);
    EXPECT_EQ(emu.State().articles.at(8).name, "NOU");
}

TEST_F(ArticleRegistryTest, NamesAreUpperCasedInTheRegistersCodePage) {
    PrepareAndLoad();
    // "pâine ţuică" in Windows-1250.
    const int article = Find("p\xE2ine \xFEuic\xE3", "1", "buc");
    EXPECT_EQ(emu.State().articles.at(article).name, "P\xC2INE \xDEUIC\xC3");
    EXPECT_EQ(Find("P\xC2ine \xDEuic\xE3", "1", "buc"), article);
}

TEST_F(ArticleRegistryTest, RefusedArticleFailsTheSaleAndIsNeverMatchedAgain) {
    PrepareAndLoad();
    emu.SetResultCode(107, "F");
    DeviceSession session = Session();
    int article = -1;
    std::string error;
    EXPECT_FALSE(registry.FindOrProgramArticle(session, "paine", "1", "buc", article, error));
    EXPECT_EQ(error, "Result code different from P(erformed), received:F");
    // The caller's number is left untouched when programming is refused.
    EXPECT_EQ(article, -1);
    EXPECT_TRUE(emu.State().articles.empty());
    ASSERT_EQ(registry.Articles().size(), 1u);
    EXPECT_EQ(registry.Articles()[0].number, 1);
    EXPECT_EQ(registry.Articles()[0].name, "indisponbil123");

    // The next sale of the name programs a new article; the refused number stays taken.
    emu.SetResultCode(107, "");
    EXPECT_EQ(Find("paine", "1", "buc"), 2);
    EXPECT_EQ(emu.State().articles.at(2).name, "PAINE");
    EXPECT_EQ(Find("PAINE", "1", "buc"), 2);
    // One frame for the refused attempt and one for the successful one; the last lookup sends
    // nothing.
    EXPECT_EQ(Frames(107, "P").size(), 2u);
}

TEST_F(ArticleRegistryTest, UnansweredProgrammingFailsWithTheExchangeTextAndAddsNothing) {
    PrepareAndLoad();
    // The register stops answering altogether. Unlike a refusal, this leaves no entry in the list,
    // so no number is taken.
    emu.SetSilent(-1);
    DeviceSession session = Session();
    int article = 0;
    std::string error;
    EXPECT_FALSE(registry.FindOrProgramArticle(session, "paine", "1", "buc", article, error));
    EXPECT_EQ(error, "ERROR Reading :Timeout");
    EXPECT_TRUE(registry.Articles().empty());
}

TEST_F(ArticleRegistryTest, NoDepartmentForTheVatLetterNamesLetterAndUnit) {
    // A register the driver has not prepared: every department is in group A with unit BUC.
    Load();
    struct Case {
        std::string vatGroup;
        std::string unit;
        std::string error;
    };
    // The message names BUC even when kg was asked for, because BUC is the last unit tried before
    // giving up.
    const std::vector<Case> cases = {
        {"2", "buc", "Cannot find department for VAT:B and MeasureUnit:BUC"},
        {"5", "BUC", "Cannot find department for VAT: and MeasureUnit:BUC"},
        {"4", "kg", "Cannot find department for VAT:D and MeasureUnit:BUC"},
    };
    for (const Case& c : cases) {
        DeviceSession session = Session();
        int article = 0;
        std::string error;
        EXPECT_FALSE(registry.FindOrProgramArticle(session, "paine", c.vatGroup, c.unit, article, error));
        EXPECT_EQ(error, c.error);
    }
    // The department is settled before anything is sent, so these failures leave the register
    // unchanged.
    EXPECT_TRUE(Frames(107, "P").empty());
    // Group A exists there, so a KG sale falls back to the BUC department.
    EXPECT_EQ(Find("paine", "1", "kg"), 1);
    EXPECT_EQ(emu.State().articles.at(1).department, 1);
}

TEST_F(ArticleRegistryTest, ReadArticlesWalksFirstThenNextUntilTheRegisterSaysF) {
    struct Stored {
        int number;
        std::string name;
        std::string barcode;
        int department;
    };
    // An empty table, a single article, and a table with gaps in the numbers, commas and spaces in
    // the names, and a highest number of 99999.
    const std::vector<std::vector<Stored>> tables = {
        {},
        {{1, "Paine", "", 1}},
        {{2, "apa plata", "5941234567890", 5},
         {5, "Cafea, boabe, 1kg", "", 6},
         {9, " sare ", "", 1},
         {40, "lapte 1,5%", "123", 2},
         {99999, "ultimul", "", 50}},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.size());
        emu.ModifyState([&table](emulator::RegisterState& state) {
            state.articles.clear();
            for (const Stored& s : table) {
                emulator::Article article;
                article.number = s.number;
                article.name = s.name;
                article.barcode = s.barcode;
                article.department = s.department;
                state.articles[s.number] = article;
            }
        });
        emu.ClearReceived();
        std::vector<std::string> progress;
        DeviceSession session = Session();
        std::string error;
        ASSERT_TRUE(registry.ReadArticles(
            session, [&progress](const std::string& text) { progress.push_back(text); }, error))
            << error;

        const auto frames = Frames(107);
        // One request for the first article, then one for each next until the register answers F.
        // Five articles therefore take six frames.
        ASSERT_EQ(frames.size(), table.size() + 1);
        EXPECT_EQ(emu.Received().size(), table.size() + 1);
        EXPECT_EQ(frames[0].data, "F");
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data, "N");
        }
        ASSERT_EQ(registry.Articles().size(), table.size());
        ASSERT_EQ(progress.size(), table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            const PLU& plu = registry.Articles()[i];
            EXPECT_EQ(plu.number, table[i].number);
            EXPECT_EQ(plu.department, table[i].department);
            // The message counts positions, not article numbers: article 40 is fourth in its table
            // and is announced as 4.
            EXPECT_EQ(progress[i], "Incarcare articol " + std::to_string(i + 1));
        }
    }
    // Names come back upper-cased and trimmed, commas kept, barcodes dropped.
    EXPECT_EQ(registry.Articles()[0].name, "APA PLATA");
    EXPECT_EQ(registry.Articles()[1].name, "CAFEA, BOABE, 1KG");
    EXPECT_EQ(registry.Articles()[2].name, "SARE");
    EXPECT_EQ(registry.Articles()[3].name, "LAPTE 1,5%");
}

TEST_F(ArticleRegistryTest, ReadArticlesStartsAfreshAndFailsOnAnUnreadableArticle) {
    PrepareAndLoad();
    ASSERT_EQ(Find("paine", "1", "buc"), 1);
    emu.ModifyState([](emulator::RegisterState& state) { state.articles.clear(); });
    DeviceSession session = Session();
    std::string error;
    // An empty progress callback is accepted.
    ASSERT_TRUE(registry.ReadArticles(session, {}, error)) << error;
    EXPECT_TRUE(registry.Articles().empty()) << "articles deleted on the register are forgotten";
    EXPECT_EQ(Find("apa", "1", "buc"), 1) << "numbering starts again at 1";

    // A comma after the line feed shifts the department field: the answer cannot be read.
    emu.ModifyState([](emulator::RegisterState& state) { state.articles.at(1).barcode = "12,X"; });
    EXPECT_FALSE(registry.ReadArticles(session, {}, error));
    EXPECT_EQ(error, "Error PLU ");
}

TEST_F(ArticleRegistryTest, ReadsFailWithTheExchangeTextAndKeepNothingStale) {
    PrepareAndLoad();
    struct Case {
        const char* what;
        int command;
        std::function<bool(DeviceSession&, std::string&)> read;
        std::function<size_t()> count;
        size_t frames;
    };
    // Each entry pairs a read with the list it fills, so one loop can check the error, the list
    // and the traffic for all three.
    const std::vector<Case> cases = {
        {"departments", 131,
         [this](DeviceSession& s, std::string& e) { return registry.ReadDepartments(s, {}, e); },
         [this] { return registry.Departments().size(); }, 1},
        {"units", 196, [this](DeviceSession& s, std::string& e) { return registry.ReadUnits(s, {}, e); },
         [this] { return registry.Units().size(); }, 1},
        {"articles", 107,
         [this](DeviceSession& s, std::string& e) { return registry.ReadArticles(s, {}, e); },
         [this] { return registry.Articles().size(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.ClearReceived();
        emu.SetErrorNumber(c.command, 82);
        DeviceSession session = Session();
        std::string error;
        EXPECT_FALSE(c.read(session, error));
        EXPECT_EQ(error, "DAILY_Z_REPORT_NOT_PRINTED");
        // PrepareAndLoad had filled the departments and units, so a count of zero shows that a
        // failed read clears the earlier contents.
        EXPECT_EQ(c.count(), 0u);
        // Reading stops at the first refused request and does not try the remaining numbers.
        EXPECT_EQ(emu.Received().size(), c.frames);
        emu.SetErrorNumber(c.command, 0);
    }
}

TEST_F(ArticleRegistryTest, UnitNamesAreMatchedUpperCased) {
    DeviceSession session = Session();
    std::string error;
    ASSERT_TRUE(registry.ProgramDeviceForDriver(session, error)) << error;
    // Changed directly on the register after preparing, so the lower-case name reaches the
    // registry only through the Load that follows.
    emu.ModifyState([](emulator::RegisterState& state) { state.units[2].name = "kg"; });
    Load();
    EXPECT_EQ(registry.Units()[1].name, "KG");
    const int article = Find("mere", "1", "Kg");
    // Unit 2 with group 1 gives 1 * 5 + 1 = 6. Had the stored name not been upper-cased, the sale
    // would have fallen back to BUC and department 1.
    EXPECT_EQ(emu.State().articles.at(article).department, 6);
}

}  // namespace
}  // namespace tambo::receipt::testing
