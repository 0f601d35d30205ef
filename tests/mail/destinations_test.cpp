// The report mail destinations: the address rule, the list kept in the settings file, its
// display, and the editor's rules.
#include "mail/destinations.h"

#include <gtest/gtest.h>

#include "base/ini_file.h"
#include "settings_fixture.h"

namespace tambo::mail {
namespace {

using tambo::testing::ReadBytes;

// Checks the rule for a destination address, then the list of report destinations and the editor
// that fills it. Entries go from the list through the settings object into `settings.ini`, where a
// count setting and numbered `EMail` sections hold them, and a second list built on the same
// settings reads them back. The display lines are made from the entries, and an address can be
// recovered from such a line. The editor works against a list so that it can tell a duplicate from
// a new address. Addresses are compared with case and outer blanks ignored, both there and on
// removal.
TEST(ValidEmailAddress, FollowsTheAtAndDotRule) {
    const std::pair<const char*, bool> cases[] = {
        {"a@b.c", true},
        {"contabil@firma.ro", true},
        {"x.y@mail.firma.ro", true},
        {"@firma.ro", false},
        {"contabil.firma.ro", false},
        {"con.tabil@firma", false},
        {"contabil@firma.", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(ValidEmailAddress(text), valid) << text;
    }
}

class DestinationListTest : public tambo::testing::SettingsFixture {
  protected:
    // The fourth field stays false here, so a test that needs it builds the entry directly.
    DestinationEmailAddress Entry(std::string address, bool z, bool xml) {
        return DestinationEmailAddress{std::move(address), z, xml, false};
    }
    // Reads the raw bytes of the file, so a section left behind shows up even when the count would
    // hide it from a loaded list.
    std::string IniText() { return ReadBytes(dir.Path() / "settings.ini"); }
};

TEST_F(DestinationListTest, SavedListLoadsAgainInOrderAndOldSectionsGo) {
    std::string error;
    // Left by an older list: more sections than the count says.
    ASSERT_TRUE(settings.Ini()->WriteString("EMail7", "Address", "old@firma.ro", error)) << error;
    // The section name is in lower case on purpose: the clean-up in Save must match section names
    // without regard to case, or this one would survive.
    ASSERT_TRUE(settings.Ini()->WriteString("email8", "Address", "older@firma.ro", error)) << error;
    DestinationList list(settings, log);
    list.Add(Entry("contabil@firma.ro", true, false));
    list.Add(Entry("sef@firma.ro", false, true));
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(IniText().find("old@firma.ro"), std::string::npos);
    EXPECT_EQ(IniText().find("older@firma.ro"), std::string::npos);

    // A second list starts without the entries added above, so what it holds after Load must have
    // come through the settings.
    DestinationList loaded(settings, log);
    loaded.Load();
    ASSERT_EQ(loaded.Entries().size(), 2u);
    EXPECT_EQ(loaded.Entries()[0].address, "contabil@firma.ro");
    // The two entries carry opposite flags, so a swap of the flags or of the order would fail
    // here.
    EXPECT_TRUE(loaded.Entries()[0].zReports);
    EXPECT_FALSE(loaded.Entries()[0].monthlyExport);
    EXPECT_EQ(loaded.Entries()[1].address, "sef@firma.ro");
    EXPECT_TRUE(loaded.AnyZDestination());
    EXPECT_TRUE(loaded.AnyExportDestination());

    // Removing by identity (case and blanks aside), down to none.
    EXPECT_TRUE(loaded.Remove(" CONTABIL@firma.ro "));
    EXPECT_TRUE(loaded.Remove("sef@firma.ro"));
    // The same address a second time: Remove returns false for what is no longer there, and the
    // next check finds the failure in the log.
    EXPECT_FALSE(loaded.Remove("sef@firma.ro"));
    EXPECT_NE(ReadBytes(dir.Path() / "error.log").find("EditEmailAddress : Address not found"),
              std::string::npos);
    // Saving an empty list must still write the count as 0 and drop `EMail0`; with a stale count
    // the removed entries would come back on the next Load.
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(Saved(base::keys::kNrOfEmailAddresses), "0");
    EXPECT_FALSE(settings.Ini()->SectionExists("EMail0"));
    EXPECT_EQ(IniText().find("[EMail"), std::string::npos);
    EXPECT_FALSE(loaded.AnyZDestination());
}

TEST_F(DestinationListTest, FlagsReadAsTrueOnlyWhenOne) {
    std::string error;
    // A flag is on for the text "1" and nothing looser: "2" for `ZActive` must read as false,
    // while "1" for `ExportAnaf` turns the monthly export on.
    for (const auto& [key, value] : {std::pair{"Address", "a@b.ro"}, {"ZActive", "2"}, {"ExportAnaf", "1"}}) {
        ASSERT_TRUE(settings.Ini()->WriteString("EMail0", key, value, error)) << error;
    }
    // The section was written by hand, without Save, so the count has to be set as well for Load
    // to take `EMail0`.
    settings.Get(base::keys::kNrOfEmailAddresses).SetIntValue(1);
    DestinationList list(settings, log);
    list.Load();
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_FALSE(list.Entries()[0].zReports);
    EXPECT_TRUE(list.Entries()[0].monthlyExport);
}

TEST_F(DestinationListTest, ListLinesShowTheFlagsThenTheAddress) {
    DestinationList list(settings, log);
    list.Add(Entry("z@firma.ro", true, false));
    list.Add(Entry("x@firma.ro", false, true));
    list.Add(Entry("zx@firma.ro", true, true));
    // Neither of the first two flags is set, yet the line below is expected to show (XML): the
    // last flag counts as an export flag for display.
    list.Add(DestinationEmailAddress{"every@firma.ro", false, false, true});
    list.Add(Entry("none@firma.ro", false, false));
    EXPECT_EQ(list.DisplayLines(),
              (std::vector<std::string>{"(Z) z@firma.ro", "(XML) x@firma.ro", "(Z)(XML) zx@firma.ro",
                                        "(XML) every@firma.ro", " none@firma.ro"}));
    // AddressOfLine undoes the display form: both flags and the blank go, and a line without flags
    // loses just its blank.
    EXPECT_EQ(DestinationList::AddressOfLine("(Z)(XML) zx@firma.ro"), "zx@firma.ro");
    EXPECT_EQ(DestinationList::AddressOfLine(" none@firma.ro"), "none@firma.ro");
}

TEST_F(DestinationListTest, EditorRules) {
    DestinationList list(settings, log);
    list.Add(Entry("contabil@firma.ro", true, true));
    list.Add(Entry("sef@firma.ro", false, true));

    // A new entry begins with the monthly export chosen and Z reports not, so the message-type
    // rule is already met before the user types an address.
    DestinationEditor adding(list, DestinationEmailAddress{}, true);
    EXPECT_EQ(adding.ConfirmCaption(), "Adauga");
    EXPECT_TRUE(adding.Result().monthlyExport);
    EXPECT_FALSE(adding.Result().zReports);
    struct Step {
        std::string address;
        bool z, xml;
        std::string hint;
        bool enabled;
    };
    // The steps run on one editor, so each also proves that the previous hint is replaced. An
    // empty address gives no hint but keeps the button disabled. The third row differs from the
    // stored address in case and blanks and still counts as a duplicate. The fourth has a good
    // address and no message type, and the last meets every rule.
    const Step steps[] = {
        {"", false, true, "", false},
        {"contabil", false, true, "Adresa E-mail invalida", false},
        {" Contabil@FIRMA.ro ", false, true, "Adresa E-mail deja introdusa", false},
        {"nou@firma.ro", false, false, "Trebuie aleasa cel putin un tip de mesaje", false},
        {"nou@firma.ro", true, false, "", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.address);
        adding.SetAddress(s.address);
        adding.SetZReports(s.z);
        adding.SetMonthlyExport(s.xml);
        EXPECT_EQ(adding.Hint(), s.hint);
        EXPECT_EQ(adding.ConfirmEnabled(), s.enabled);
    }
    EXPECT_EQ(adding.Result().address, "nou@firma.ro");

    // Changing: the entry's own address is no duplicate; another one in the list is.
    DestinationEditor changing(list, list.Entries()[1], false);
    EXPECT_EQ(changing.ConfirmCaption(), "Modifica");
    EXPECT_TRUE(changing.ConfirmEnabled());
    // This is the first entry's address in other case, so the editor of the second entry must
    // refuse it.
    changing.SetAddress("CONTABIL@firma.ro");
    EXPECT_EQ(changing.Hint(), "Adresa E-mail deja introdusa");
    // Back on its own address the duplicate hint has to go; switching off the export then leaves
    // the entry with no message type, which is the fault reported.
    changing.SetAddress("sef@firma.ro");
    changing.SetMonthlyExport(false);
    EXPECT_EQ(changing.Hint(), "Trebuie aleasa cel putin un tip de mesaje");
}

}  // namespace
}  // namespace tambo::mail
