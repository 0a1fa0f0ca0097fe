/*
 * Tests the floating field as data: a content value, the preferences and the seconds left go in,
 * and a description with elements, a menu and click handling comes out, without a widget. The
 * helpers build contents whose closures write down what was called, so a test describes the field,
 * clicks a point and compares the recorded calls. A description is a snapshot, so a test that
 * changes its input describes again, unless it checks what a click does with a stale drawing.
 * Points have their origin at the bottom left, with y growing upwards.
 */
#include "app/field/data/FieldDescription.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/theme/Theme.h"
#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

using Opt = std::optional<std::string>;

// Preferences the field reads, changeable between a drawing and a click.
struct Prefs {
  bool pressEnter = false;
  bool onlyClaudeCode = false;
  // The closures hold a pointer to this object, so it has to outlive the descriptions made from
  // it, and a change to a flag is seen by a click that comes after the drawing.
  FieldPrefs get() {
    return {[this] { return pressEnter; }, [this] { return onlyClaudeCode; }};
  }
};

// A band that records what the field calls.
struct Recorder {
  // Set by the test alone: setInsert only records its call, so a click does not change what
  // insertOn answers next.
  bool insert = true;
  std::vector<std::string> calls;
  // Sets just the four basic closures and leaves the optional ones empty for the tests to add.
  // They point to this recorder, which must therefore stay in place for as long as the band or a
  // description made from it is used.
  FieldBand band() {
    FieldBand b;
    b.insertOn = [this] { return insert; };
    b.setInsert = [this](bool v) { calls.push_back(std::string("setInsert ") + (v ? "true" : "false")); };
    b.setEnter = [this](bool v) { calls.push_back(std::string("setEnter ") + (v ? "true" : "false")); };
    b.onCancel = [this] { calls.push_back("onCancel"); };
    return b;
  }
};

// With no call list given the callbacks are still set but record nothing, so the field is
// described the same way in both cases. A list that is given must outlive the content and its
// descriptions, because the callbacks keep its address.
FieldContent view(FieldMode mode, std::optional<FieldBand> band, std::vector<std::string>* calls = nullptr) {
  FieldContent v;
  v.icon = "waveform";
  v.tint = Theme::dorv();
  v.title = "Wird umgewandelt …";
  v.subtitle = "Setz den Cursor ans Ziel";
  v.band = std::move(band);
  v.mode = mode;
  // The returned closure copies the list's pointer and the name's pointer, so it stays valid after
  // this function returns; the names have to be string literals.
  auto record = [calls](const char* what) {
    return [calls, what] {
      if (calls) calls->push_back(what);
    };
  };
  v.onTap = record("onTap");
  v.onClose = record("onClose");
  v.onOpenApp = record("onOpenApp");
  v.onMinimize = record("onMinimize");
  v.onExpand = record("onExpand");
  v.onLayout = [calls](const std::string& layout) {
    if (calls) calls->push_back("onLayout " + layout);
  };
  return v;
}

// One measurer for all the drawings here, so the text lengths at which the tests expect shrinking
// or cutting depend on its widths.
const FixedWidthMeasurer kMeasurer;

FieldDescription describe(const FieldContent& v, Prefs& prefs, std::optional<int> remaining = std::nullopt) {
  return describeField(v, prefs.get(), remaining, kMeasurer);
}

// Throws for an unknown id, so the test fails with the name of the missing element; checks for
// absence use find instead. The reference points into the description and is no longer usable once
// that variable is assigned a new drawing.
const FieldElement& element(const FieldDescription& d, const std::string& id) {
  const FieldElement* e = d.find(id);
  if (e == nullptr) throw std::runtime_error("no element " + id);
  return *e;
}

TEST(FieldDescription, BandPartsAndCloseButtonWhereTheClickTestAims) {
  Recorder r;
  Prefs prefs;
  std::vector<std::string> calls;
  const auto d = describe(view(FieldMode::wide, r.band(), &calls), prefs);
  ASSERT_EQ(d.size, (Size{440, 112}));
  struct Part {
    const char* id;
    Rect frame;
    Point centre;
    const char* call;
  };
  // The three parts fill the width of 440 with margins of 12 and gaps of 8: 12 to 154, 162 to 278
  // and 286 to 428. The centres follow from the frames, for example 12 + 142 / 2 = 83 and 12 + 34
  // / 2 = 29. The calls are the opposite of the state drawn: paste is on and Enter is off.
  const Part parts[] = {
      {"band.paste", makeRect(12, 12, 142, 34), {83, 29}, "setInsert false"},
      {"band.enter", makeRect(162, 12, 116, 34), {220, 29}, "setEnter true"},
      {"band.cancel", makeRect(286, 12, 142, 34), {357, 29}, "onCancel"},
  };
  for (const Part& p : parts) {
    SCOPED_TRACE(p.id);
    const FieldElement& e = element(d, p.id);
    EXPECT_EQ(e.frame, p.frame);
    EXPECT_EQ(e.frame.center(), p.centre);
    EXPECT_EQ(d.buttonAt(p.centre), &e);
    // Emptied before each click, so the comparison below also shows that a click makes one call
    // and no other.
    r.calls.clear();
    EXPECT_TRUE(d.click(p.centre));
    EXPECT_EQ(r.calls, std::vector<std::string>{p.call});
  }
  // The close button sits at the top right, where the click test aims (width − 11, height − 11).
  const FieldElement& close = element(d, "close");
  // The aimed point is 440 − 11 = 429 and 112 − 11 = 101, which is 7 right of this centre and 3
  // above it, so the button has to reach beyond its middle for the click test to hit it.
  EXPECT_EQ(close.frame.center(), (Point{422, 98}));
  EXPECT_EQ(d.buttonAt({429, 101}), &close);
  // Beside the band, on the field: the field's own click.
  EXPECT_TRUE(d.click({40, 112 - 30}));
  EXPECT_TRUE(d.click({429, 101}));
  // The three clicks on the band parts left nothing in this list, so a click that a button takes
  // does not count as a click on the field as well.
  EXPECT_EQ(calls, (std::vector<std::string>{"onTap", "onClose"}));
  // Outside the rounded corner nothing is hit.
  EXPECT_FALSE(d.click({1, 1}));
}

TEST(FieldDescription, EnterSwitchFollowsThePasteSwitch) {
  Recorder r;
  Prefs prefs;
  prefs.pressEnter = true;
  // Paste is off while the Enter preference is on, the one combination in which the switch has to
  // show something other than the stored preference.
  r.insert = false;
  std::vector<std::string> calls;
  auto d = describe(view(FieldMode::wide, r.band(), &calls), prefs);
  const FieldElement& enter = element(d, "band.enter");
  EXPECT_FALSE(enter.enabled);
  // The opacity is carried by each element on its own, so the button and its text both have to be
  // dimmed.
  EXPECT_EQ(enter.opacity, 0.4);
  EXPECT_EQ(element(d, "band.enter.text").opacity, 0.4);
  EXPECT_EQ(enter.on, false);  // shown off although pressEnter is on
  EXPECT_EQ(element(d, "band.enter.toggle").fill, FieldColor::line);
  EXPECT_EQ(enter.tooltip, "Geht nur zusammen mit «Einfügen»");
  EXPECT_FALSE(d.click(enter.frame.center()));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(calls.empty());  // a disabled switch does not count as a click on the field either

  // The description above still holds the disabled switch, so the change shows only after
  // describing again.
  r.insert = true;
  d = describe(view(FieldMode::wide, r.band()), prefs);
  EXPECT_TRUE(element(d, "band.enter").enabled);
  EXPECT_EQ(element(d, "band.enter").on, true);
  EXPECT_EQ(element(d, "band.enter").tooltip, "Nach dem Einfügen Enter drücken");
  // The Enter switch reads the preference when clicked, not when drawn.
  prefs.pressEnter = false;
  d.click(element(d, "band.enter").frame.center());
  // The switch was drawn on, and the preference has since become false, so the click asks for its
  // opposite, true. Going by the drawing would have asked for false.
  EXPECT_EQ(r.calls, std::vector<std::string>{"setEnter true"});
}

TEST(FieldDescription, PasteClickUsesTheStateOfItsOwnDrawing) {
  Recorder r;
  Prefs prefs;
  r.insert = true;
  const auto d = describe(view(FieldMode::wide, r.band()), prefs);
  r.insert = false;  // changed after the drawing
  d.click({83, 29});
  // The switch was drawn on, so the click asks for off. Had it read the live value, which is false
  // by now, it would have asked for true. This is the reverse of how the Enter switch behaves.
  EXPECT_EQ(r.calls, std::vector<std::string>{"setInsert false"});
  EXPECT_EQ(element(d, "band.paste").on, true);
  EXPECT_EQ(element(d, "band.paste.toggle").fill, FieldColor::dorv);
  EXPECT_EQ(element(d, "band.paste.toggle.knob").fill, FieldColor::toggleKnob);
}

TEST(FieldDescription, KeyCapsOnlyWhileKeysAreLive) {
  Recorder r;
  Prefs prefs;
  for (const std::optional<bool> keys :
       {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    SCOPED_TRACE(keys ? (*keys ? "live" : "off") : "absent");
    FieldBand band = r.band();
    // Without a target closure there is no target row, and the check for its key cap would have
    // nothing to find.
    band.targetLabel = [] { return Opt("Claude · Notizen"); };
    // In the first round the closure stays unset, and the band then has to behave as if the keys
    // were off.
    if (keys) band.keysActive = [k = *keys] { return k; };
    const auto d = describe(view(FieldMode::wide, band), prefs);
    const bool live = keys.value_or(false);
    EXPECT_EQ(d.find("band.paste.keycap") != nullptr, live);
    EXPECT_EQ(d.find("band.paste.symbol") != nullptr, !live);
    EXPECT_EQ(d.find("target.keycap") != nullptr, live);
    if (live) {
      EXPECT_EQ(element(d, "band.paste.keycap.text").text(), "Strg R+V");
      EXPECT_EQ(element(d, "target.keycap.text").text(), "Strg R+D");
    }
    // The cancel button shows its key in all three rounds, whether or not the recording keys are
    // live.
    EXPECT_EQ(element(d, "band.cancel.keycap.text").text(), "Esc");
  }
}

TEST(FieldDescription, PauseReplacesPasteInTheSwitchGroup) {
  Recorder r;
  Prefs prefs;
  struct Case {
    const char* name;
    std::optional<bool> paused;  // absent: no setPaused
    const char* first;
    const char* symbol;
    FieldColor fill;
    FieldColor glyph;
    const char* tooltip;
  };
  const Case cases[] = {
      {"paused", true, "switch.pause", "media-playback-start", FieldColor::warn, FieldColor::white,
       "Pausiert: dieser Text wird nur kopiert · Klick: doch einfügen"},
      {"not paused", false, "switch.pause", "media-playback-pause", FieldColor::card, FieldColor::muted,
       "Pausieren: dieser Text wird nicht eingefügt und nicht abgeschickt, nur kopiert"},
      {"no pause", std::nullopt, "switch.paste", "insert-text", FieldColor::dorv, FieldColor::white,
       "Einfügen an · Strg rechts+V während der Aufnahme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldBand band = r.band();
    std::vector<bool> set;
    // Both closures are set or left out together. The state is copied into the closure, so a click
    // does not change it, and setPaused only notes the value it was asked for.
    if (c.paused) {
      band.paused = [p = *c.paused] { return p; };
      band.setPaused = [&set](bool v) { set.push_back(v); };
    }
    const auto d = describe(view(FieldMode::square, band), prefs);
    // Pause and paste share the first place in the group, so finding one means the other must be
    // missing.
    EXPECT_EQ(d.find(c.paused ? "switch.paste" : "switch.pause"), nullptr);
    const FieldElement& first = element(d, c.first);
    EXPECT_EQ(first.tooltip, c.tooltip);
    EXPECT_EQ(element(d, std::string(c.first) + ".symbol").symbol, c.symbol);
    EXPECT_EQ(element(d, std::string(c.first) + ".circle").fill, c.fill);
    EXPECT_EQ(element(d, std::string(c.first) + ".symbol").color, c.glyph);
    // The cancel button is a red cross on a card disc in every state.
    EXPECT_EQ(element(d, "switch.cancel.circle").fill, FieldColor::card);
    EXPECT_EQ(element(d, "switch.cancel.symbol").color, FieldColor::rec);
    r.calls.clear();
    d.click(first.frame.center());
    if (c.paused) {
      // The click asks for the opposite of the drawn state: paused gives false, not paused gives
      // true. The recorder stays empty, so pausing one text leaves the paste preference alone.
      EXPECT_EQ(set, std::vector<bool>{!*c.paused});
      EXPECT_TRUE(r.calls.empty());
    } else {
      EXPECT_EQ(r.calls, std::vector<std::string>{"setInsert false"});
    }
  }
}

TEST(FieldDescription, TallTargetAndAwayButtons) {
  Recorder r;
  Prefs prefs;
  std::vector<std::string> actions;
  // Both labels are copied into their closures, and both closures are set even when they return
  // nothing. An empty target therefore still draws the target button, with the word for the
  // cursor, while an empty away place counts as not being away.
  auto band = [&](Opt target, Opt away) {
    FieldBand b = r.band();
    b.targetLabel = [target] { return target; };
    b.pickTarget = [&] { actions.push_back("pickTarget"); };
    b.awayFrom = [away] { return away; };
    b.goBack = [&] { actions.push_back("goBack"); };
    b.takeHere = [&] { actions.push_back("takeHere"); };
    return b;
  };
  auto d = describe(view(FieldMode::tall, band(std::nullopt, std::nullopt)), prefs);
  EXPECT_EQ(element(d, "target.label").text(), "Cursor");
  d = describe(view(FieldMode::tall, band("Claude · Notizen", std::nullopt)), prefs);
  EXPECT_EQ(element(d, "target.label").text(), "Notizen");
  d.click(element(d, "target").frame.center());
  EXPECT_EQ(actions, std::vector<std::string>{"pickTarget"});

  actions.clear();
  d = describe(view(FieldMode::tall, band("Claude · Notizen", "Claude · Projekt")), prefs);
  // Being away replaces the target button, although the band still has a target to offer.
  EXPECT_EQ(d.find("target"), nullptr);
  EXPECT_EQ(element(d, "away.label").text(), "Projekt");
  EXPECT_EQ(element(d, "shortTitle").text(), "Du bist\nwoanders");  // two lines in the narrow column
  EXPECT_EQ(element(d, "shortTitle").color, FieldColor::warnText);
  d.click(element(d, "away").frame.center());
  EXPECT_EQ(actions, std::vector<std::string>{"goBack"});
}

TEST(FieldDescription, ContextMenuVariants) {
  Recorder r;
  Prefs prefs;
  // Separators are menu items with an empty title. They are shown as a dash here, so that their
  // position is compared too.
  auto titles = [](const FieldDescription& d) {
    std::vector<std::string> out;
    for (const auto& item : d.menu) out.push_back(item.title.empty() ? "—" : item.title);
    return out;
  };
  const std::vector<std::string> shapes = {"Gross (wie bisher)", "Mini (Quadrat)", "Hochkant", "—"};
  auto with = [&](std::vector<std::string> tail) {
    auto all = shapes;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  std::vector<std::string> calls;
  FieldContent v = view(FieldMode::wide, r.band(), &calls);
  EXPECT_EQ(titles(describe(v, prefs)), with({"Minimieren (schmale Leiste)", "Quindle-Fenster öffnen"}));
  // Removing the callback removes its entry, and it stays removed below, which the fixed menu
  // positions in the last part rely on.
  v.onOpenApp = nullptr;
  EXPECT_EQ(titles(describe(v, prefs)), with({"Minimieren (schmale Leiste)"}));
  v.mode = FieldMode::pill;
  EXPECT_EQ(titles(describe(v, prefs)), with({"Wieder aufklappen"}));
  FieldBand away = r.band();
  away.awayFrom = [] { return Opt("Terminal"); };
  away.goBack = [&] { calls.push_back("goBack"); };
  v.band = away;
  v.mode = FieldMode::square;
  const auto d = describe(v, prefs);
  EXPECT_EQ(titles(d), with({"Minimieren (schmale Leiste)", "—", "Zurück zum Ziel", "Text hierher statt ans Ziel"}));
  // Positions count the separators: 0 to 2 are the shapes, 3 a separator, 4 minimise, 5 a
  // separator, 6 the way back and 7 taking the text here. Position 1 is therefore the square.
  d.menu[1].action();
  d.menu[4].action();
  d.menu[6].action();
  d.menu[7].action();  // takeHere is absent: nothing happens
  EXPECT_EQ(calls, (std::vector<std::string>{"onLayout square", "onMinimize", "goBack"}));
}

TEST(FieldDescription, CountdownBlocks) {
  Prefs prefs;
  struct Case {
    FieldMode mode;
    int remaining;
    std::optional<std::string> number;
    double size;
    const char* unit;
  };
  // The form changes at one minute: 60 gives 1:00 with the minute unit, 59 gives the bare number
  // with the second unit, and 75 gives 1:15. The wide field uses a smaller size for the longer
  // clock form, the tall one keeps 24 for both. At 0 there is no number, so size and unit are not
  // compared.
  const Case cases[] = {
      {FieldMode::wide, 60, "1:00", 26, "Min."}, {FieldMode::wide, 59, "59", 34, "Sek."},
      {FieldMode::wide, 0, std::nullopt, 0, ""}, {FieldMode::tall, 75, "1:15", 24, "Min."},
      {FieldMode::tall, 59, "59", 24, "Sek."},   {FieldMode::tall, 0, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " r=" + std::to_string(c.remaining));
    const auto d = describe(view(c.mode, std::nullopt), prefs, c.remaining);
    const FieldElement* number = d.find("countdown.number");
    // Has to stop the test on a mismatch, because the lines after the next one use the pointer
    // without checking it.
    ASSERT_EQ(number != nullptr, c.number.has_value());
    if (!c.number) continue;
    EXPECT_EQ(number->text(), *c.number);
    EXPECT_EQ(number->font.size, c.size);
    EXPECT_TRUE(number->font.monospacedDigits);
    EXPECT_EQ(number->color, FieldColor::dorvText);
    EXPECT_EQ(element(d, "countdown.unit").text(), c.unit);
  }
  // Past the end the wide field says it is nearly done, on the subtitle line.
  auto d = describe(view(FieldMode::wide, std::nullopt), prefs, 0);
  EXPECT_EQ(element(d, "subtitle").text(), "Gleich fertig …");
  // A negative remainder is treated like zero and does not show up as a number.
  d = describe(view(FieldMode::wide, std::nullopt), prefs, -3);
  EXPECT_EQ(element(d, "subtitle").text(), "Gleich fertig …");
  // No remainder at all is different from zero: the field keeps its own subtitle.
  d = describe(view(FieldMode::wide, std::nullopt), prefs, std::nullopt);
  EXPECT_EQ(element(d, "subtitle").text(), "Setz den Cursor ans Ziel");
  // The narrow shapes show the clock.
  d = describe(view(FieldMode::square, std::nullopt), prefs, 720);
  EXPECT_EQ(element(d, "clock").text(), "12:00");
  d = describe(view(FieldMode::pill, std::nullopt), prefs, 59);
  EXPECT_EQ(element(d, "clock").text(), "59 s");
}

TEST(FieldDescription, ClaudePrefixStrippedOutsideTheTargetRow) {
  Recorder r;
  Prefs prefs;
  FieldBand band = r.band();
  band.targetLabel = [] { return Opt("Claude · Notizen"); };
  band.queue = [] {
    return std::vector<FieldQueueItem>{{1, "wird umgewandelt", "Claude · Projekt", [] {}},
                                       {2, "wartet", std::nullopt, [] {}}};
  };
  auto d = describe(view(FieldMode::wide, band), prefs);
  EXPECT_EQ(d.size, (Size{440, 212}));
  EXPECT_EQ(element(d, "target.label").text(), "Claude · Notizen");
  EXPECT_EQ(element(d, "queue.1.label").text(), "Projekt");
  // Only the beginning is compared, so a label that is shortened further on still passes.
  EXPECT_TRUE(element(d, "queue.2.label").text().starts_with("wo der Curs"));
  EXPECT_EQ(element(d, "queue.1.name").text(), "Aufnahme 1");
  EXPECT_EQ(element(d, "queue.1").tooltip, "Wohin Aufnahme 1 geht · Klick: nur für diese Aufnahme ändern");
  // Queue rows above the separator and the main row; the target row under it.
  EXPECT_GT(element(d, "queue.1").frame.minY(), element(d, "queue.2").frame.minY());
  EXPECT_GT(element(d, "separator").frame.minY(), element(d, "title").frame.maxY());
  EXPECT_GT(element(d, "title").frame.minY(), element(d, "target").frame.maxY());

  // The place given here is where the text goes, not where the user is now. It takes precedence
  // over the target label, which still says Notizen: the checks below all expect Projekt, without
  // its prefix.
  band.awayFrom = [] { return Opt("Claude · Projekt"); };
  d = describe(view(FieldMode::wide, band), prefs);
  EXPECT_EQ(element(d, "away.text").text(), "Du bist woanders. Der Text geht nach Projekt");
  EXPECT_EQ(element(d, "away.back.text").text(), "Zurück zu Projekt");
  // The name is a text run of its own at the end of the line, so it can have a stronger colour
  // than the sentence before it.
  EXPECT_EQ(element(d, "away.text").lines[0].back(), (FieldTextRun{"Projekt", FieldColor::ink}));
  d = describe(view(FieldMode::square, band), prefs);
  EXPECT_EQ(element(d, "destination.label").text(), "Projekt");
  d = describe(view(FieldMode::pill, band), prefs);
  EXPECT_EQ(element(d, "pill.away").text(), "Woanders! Text geht nach Projekt");
}

TEST(FieldDescription, LongTextsShrinkOrLoseTheirMiddle) {
  Recorder r;
  Prefs prefs;
  // The distinct ending shows where the cut was made: a label shortened at its end would lose it,
  // one shortened in the middle keeps both ends.
  const std::string longLabel = "Claude · " + std::string(120, 'a') + "ENDE";
  FieldBand band = r.band();
  band.targetLabel = [longLabel] { return Opt(longLabel); };
  band.queue = [longLabel] { return std::vector<FieldQueueItem>{{1, "wird umgewandelt", longLabel, [] {}}}; };
  FieldContent v = view(FieldMode::wide, band);
  v.title = std::string(36, 'T');  // a little too wide for its room: it shrinks
  auto d = describe(v, prefs);
  const FieldElement& label = element(d, "target.label");
  EXPECT_TRUE(label.truncated);
  EXPECT_TRUE(label.text().starts_with("Claude · a"));
  EXPECT_TRUE(label.text().ends_with("ENDE"));
  EXPECT_NE(label.text().find("…"), std::string::npos);
  EXPECT_LE(label.frame.maxX(), element(d, "target.change").frame.minX());
  // In a crowded queue row the long label gives way and the status keeps its full text.
  EXPECT_EQ(element(d, "queue.1.status").text(), "wird umgewandelt");
  EXPECT_FALSE(element(d, "queue.1.status").truncated);
  const FieldElement& title = element(d, "title");
  EXPECT_LT(title.scale, 1);
  EXPECT_GE(title.scale, 0.8);
  EXPECT_FALSE(title.truncated);

  v.title = std::string(80, 'T');  // far too wide: smallest size, then cut at the end
  // The references taken above belong to the previous drawing, so the title is looked up afresh
  // from here on.
  d = describe(v, prefs);
  EXPECT_EQ(element(d, "title").scale, 0.8);
  EXPECT_TRUE(element(d, "title").truncated);
  EXPECT_TRUE(element(d, "title").text().ends_with("…"));
}

TEST(FieldDescription, EveryElementLiesInsideTheField) {
  Recorder r;
  Prefs prefs;
  prefs.onlyClaudeCode = true;
  prefs.pressEnter = true;
  FieldBand full = r.band();
  full.targetLabel = [] { return Opt("Claude · Notizen mit einem sehr langen Namen, der nicht passt"); };
  full.pickTarget = [] {};
  full.keysActive = [] { return true; };
  full.currentNumber = [] { return std::optional<int>(3); };
  full.paused = [] { return true; };
  full.setPaused = [](bool) {};
  full.queue = [] {
    return std::vector<FieldQueueItem>{{1, "wird umgewandelt", "Claude · Projekt", [] {}},
                                       {2, "wartet", std::nullopt, [] {}},
                                       {3, "wartet", "Terminal", [] {}}};
  };
  // Copied after the other closures are set, so this band has everything the full one has and the
  // away place on top.
  FieldBand away = full;
  away.awayFrom = [] { return Opt("Claude · Ein Projekt mit einem sehr, sehr langen Namen"); };
  const std::optional<FieldBand> bands[] = {std::nullopt, r.band(), full, away};
  // Four shapes, four bands and three remainders make 48 drawings. The remainders cover no
  // countdown, one that has run out, and 134 seconds, which needs the longer minutes form.
  for (const FieldMode mode : {FieldMode::wide, FieldMode::square, FieldMode::tall, FieldMode::pill}) {
    for (std::size_t b = 0; b < std::size(bands); ++b) {
      for (const std::optional<int> remaining :
           {std::optional<int>(), std::optional<int>(0), std::optional<int>(134)}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " band " + std::to_string(b) + " r " +
                     (remaining ? std::to_string(*remaining) : "none"));
        FieldContent v = view(mode, bands[b]);
        v.action = "Jetzt einrichten";
        const auto d = describe(v, prefs, remaining);
        for (const auto& e : d.elements) {
          SCOPED_TRACE(e.id);
          // The small allowance absorbs rounding in the computed positions; anything beyond it
          // would be drawn outside the field.
          EXPECT_GE(e.frame.minX(), -0.01);
          EXPECT_GE(e.frame.minY(), -0.01);
          EXPECT_LE(e.frame.maxX(), d.size.width + 0.01);
          EXPECT_LE(e.frame.maxY(), d.size.height + 0.01);
        }
      }
    }
  }
}

TEST(FieldDescription, CompactShapesTooltipAndClicks) {
  Prefs prefs;
  std::vector<std::string> calls;
  FieldContent v = view(FieldMode::pill, std::nullopt, &calls);
  auto d = describe(v, prefs);
  EXPECT_EQ(d.size, (Size{230, 34}));
  EXPECT_EQ(d.tooltip, "Wird umgewandelt … · Setz den Cursor ans Ziel");
  EXPECT_EQ(d.find("close"), nullptr);
  EXPECT_EQ(d.find("pill.pause"), nullptr);
  d.click(element(d, "pill.expand").frame.center());
  EXPECT_EQ(calls, std::vector<std::string>{"onExpand"});

  calls.clear();
  v.mode = FieldMode::square;
  // Without a subtitle the tooltip is the title alone, with no separator left hanging after it.
  v.subtitle.reset();
  d = describe(v, prefs);
  EXPECT_EQ(d.tooltip, "Wird umgewandelt …");
  EXPECT_EQ(d.find("openApp"), nullptr);  // the narrow shapes never offer the window button
  d.click(element(d, "close").frame.center());
  d.click(element(d, "icon.circle").frame.center());
  // The icon is no button, so the click on it falls through to the field and counts as a tap.
  EXPECT_EQ(calls, (std::vector<std::string>{"onClose", "onTap"}));

  // Only an icon beginning with the clipboard name draws the dashed ring.
  v.icon = "edit-paste-off";
  d = describe(v, prefs);
  EXPECT_EQ(element(d, "icon.ring").dash, (std::vector<double>{3, 2.5}));
  // The narrow shapes drop the trailing ellipsis of the title.
  EXPECT_EQ(element(d, "shortTitle").text(), "Wird umgewandelt");
  v.icon = "fn";
  d = describe(v, prefs);
  EXPECT_EQ(d.find("icon.ring"), nullptr);
  EXPECT_EQ(element(d, "icon.fn").text(), "Strg R");  // the hold key's letters, in its Linux name
  EXPECT_LE(element(d, "icon.fn").frame.size.width, 38);
}

TEST(FieldTip, BubbleShrinksThenShortensLongTips) {
  auto d = describeTip("Kurzer Tipp", kMeasurer);
  EXPECT_EQ(d.size, (Size{440, 92}));
  const FieldElement& pointer = element(d, "tip.pointer");
  // The middle is 60 + 16 / 2 = 68, and the top is 84 + 8 = 92, the full height of the tip.
  EXPECT_EQ(pointer.frame, makeRect(60, 84, 16, 8));  // its tip 68 from the left, at the top edge
  EXPECT_EQ(pointer.fill, FieldColor::deepAccent);
  EXPECT_EQ(element(d, "tip.bubble").fill, FieldColor::deepAccent);
  EXPECT_EQ(element(d, "tip.text").scale, 1);
  EXPECT_EQ(element(d, "tip.text").color, FieldColor::white);
  EXPECT_EQ(element(d, "tip.bulb").color, FieldColor::paleSecond);
  EXPECT_EQ(d.buttonAt({68, 80}), nullptr);

  std::string longTip;
  // Ten words of six characters and fifty of seven, spaces included, make 410 characters. That is
  // too much even at the smallest scale of 0.85, so the text also reaches its limit of five lines
  // and is cut.
  for (int i = 0; i < 60; ++i) longTip += "Wort" + std::to_string(i) + " ";
  d = describeTip(longTip, kMeasurer);
  const FieldElement& text = element(d, "tip.text");
  EXPECT_EQ(text.lines.size(), 5u);
  EXPECT_EQ(text.scale, 0.85);
  EXPECT_TRUE(text.truncated);
  EXPECT_TRUE(text.text().ends_with("…"));
}

}  // namespace
}  // namespace quindle::app
