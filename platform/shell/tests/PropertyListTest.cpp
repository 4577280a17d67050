// The property list model and its Qt view: user edits, refused edits, the
// owner's changes, and the view following both ways.
#include "platform/shell/PropertyList.h"
#include "platform/shell/qt/PropertyListView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrune::shell;

namespace {

// Two lists share the name "Seek Time" in different groups, and the first starts at index 7 with
// only two options. changed records each id the list reports through OnChanged.
struct Fixture {
    PropertyList list;
    std::vector<PropertyList::Id> changed;
    PropertyList::Id group, on, name, secret, choice, shown;
    Fixture() {
        group = list.AddCategory("Feed");
        on = list.AddBoolean("Active", true);
        name = list.AddText("User", "jane");
        secret = list.AddText("Password", "p\xC3\xA4ss", true);
        choice = list.AddList("Seek Time", {"1 min", "2 min"}, 7);
        list.AddCategory("System");
        shown = list.AddDisplay("Modified", "today");
        list.AddList("Seek Time", {"a", "b", "c"}, 2);
        list.OnChanged = [this](PropertyList::Id id) { changed.push_back(id); };
    }
};

} // namespace

TEST(PropertyList, UserEditsReachTheOwnerOnlyWhenAllowed) {
    Fixture f;
    // The out-of-range start index 7 was replaced by 0 when the list was added.
    EXPECT_EQ(f.list.Item(f.choice).number, 0) << "an index beyond the list selects 0";
    EXPECT_EQ(f.list.Item(f.name).category, "Feed");

    EXPECT_TRUE(f.list.UserSetIndex(f.on, 0));
    EXPECT_TRUE(f.list.UserSetText(f.name, "joe"));
    // Index 2 is refused because the list has two options, 0 and 1.
    EXPECT_FALSE(f.list.UserSetIndex(f.choice, 2)) << "outside the list";
    EXPECT_FALSE(f.list.UserSetText(f.shown, "x")) << "display items are read-only";
    f.list.SetEnabled(f.name, false);
    EXPECT_FALSE(f.list.UserSetText(f.name, "ann")) << "disabled";
    // The refused edit left the text that the earlier accepted edit set.
    EXPECT_EQ(f.list.Item(f.name).text, "joe");
    EXPECT_EQ(f.changed, (std::vector<PropertyList::Id>{f.on, f.name}));

    // Owner changes do not count as user changes.
    f.list.SetIndex(f.choice, 5);
    // The owner's SetIndex also falls back to 0 for an index past the options, and it does not
    // call OnChanged.
    EXPECT_EQ(f.list.Item(f.choice).number, 0);
    EXPECT_EQ(f.changed.size(), 2u);
}

TEST(PropertyList, FindsItemsByGroupAndShowsMaskedTextAsStars) {
    Fixture f;
    // A plain name finds the first match, the one in "Feed"; "System/Seek Time" picks the
    // three-option list in the later group.
    EXPECT_EQ(f.list.Find("Seek Time"), f.choice);
    EXPECT_EQ(f.list.Item(f.list.Find("System/Seek Time")).options.size(), 3u);
    EXPECT_EQ(f.list.Find("Nope/Seek Time"), PropertyList::kNone);
    // Masked text is shown as stars, and a boolean as its option text.
    EXPECT_EQ(f.list.Item(f.secret).Shown(), "****");
    EXPECT_EQ(f.list.Item(f.on).Shown(), "True");
}

TEST(PropertyListView, EditsGoToTheListAndTheListRedrawsTheView) {
    // Set before QApplication is built, so the test needs no screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    Fixture f;
    {
        PropertyListView view(f.list);
        auto* box = qobject_cast<QComboBox*>(view.Editor(f.on));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentText(), "True");
        // Setting the index fires currentIndexChanged, which goes through UserSetIndex, so the
        // model changes and OnChanged runs once.
        box->setCurrentIndex(0);
        EXPECT_EQ(f.list.Item(f.on).number, 0);
        ASSERT_EQ(f.changed.size(), 1u);

        auto* secret = qobject_cast<QLineEdit*>(view.Editor(f.secret));
        ASSERT_NE(secret, nullptr);
        EXPECT_EQ(secret->echoMode(), QLineEdit::Password);

        // The owner's changes show: a disabled editor, a new text.
        f.list.SetEnabled(f.name, false);
        f.list.SetText(f.name, "ann");
        auto* name = qobject_cast<QLineEdit*>(view.Editor(f.name));
        EXPECT_FALSE(name->isEnabled());
        EXPECT_EQ(name->text(), "ann");
        EXPECT_EQ(f.changed.size(), 1u) << "redrawing is no user change";
    }
    // Leaving the block destroys the view, whose destructor clears the hook.
    EXPECT_FALSE(f.list.OnModelChanged) << "the view lets go of the list";
}
