// The batch tool and the window give the same numbers, as text, for the same
// clips and sampling.
#include "clip_fixture.h"

#include "spin_edit.h"

#include <QLabel>

#include <sstream>

namespace kalvimo::test {
namespace {

struct Totals {
    std::string generalized[2], luminance[2], colour[2], coincidence[2]; // average, maximum
    bool operator==(const Totals&) const = default;
};

void PrintTo(const Totals& t, std::ostream* os)
{
    *os << t.generalized[0] << "/" << t.generalized[1] << " " << t.luminance[0] << "/" << t.luminance[1] << " " << t.colour[0] << "/"
        << t.colour[1] << " " << t.coincidence[0] << "/" << t.coincidence[1];
}

Totals FromTable(const std::string& table)
{
    Totals t;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, average, maximum;
        fields >> name >> average >> maximum;
        std::string* row = name == "generalized" ? t.generalized
                           : name == "luminance" ? t.luminance
                           : name == "colour"    ? t.colour
                           : name == "coincidence" ? t.coincidence
                                                   : nullptr;
        if (row) {
            row[0] = average;
            row[1] = maximum;
        }
    }
    return t;
}

class ToolAndWindow : public WindowTest {
protected:
    Totals FromWindow() const
    {
        const TForm1& f = *form;
        const auto s = [](const TLabel* l) { return l->text().toStdString(); };
        return {{s(f.generalized), s(f.extremgeneralized)}, {s(f.Bright_diff), s(f.Bright_extrem)}, {s(f.RGBdiffer), s(f.RGBextrem)},
                {s(f.coinc), s(f.extremcoinc)}};
    }
};

TEST_F(ToolAndWindow, AgreeToTheLastDigit)
{
    const std::string blue = MakeOnePixelClip("pixel-blue.avi", 0x0000ff), red = MakeOnePixelClip("pixel-red.avi", 0x640000);
    const std::string numbered = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 352, 288, 100);
    const struct {
        const char* name;
        std::string clip1, clip2;
        int start, step, count, dist;
    } cases[] = {
        {"one pixel, one frame", blue, red, 0, 1, 1, 0},
        {"one pixel, twenty frames", blue, red, 3, 1, 20, 0},
        {"each frame against the one before", numbered, CopyClip(numbered, "-shifted"), 10, 7, 12, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        choices = {QString::fromStdString(c.clip1), QString::fromStdString(c.clip2)};
        form->BitBtn1->click();
        form->BitBtn2->click();
        form->StartPos->SetValue(c.start);
        form->Step->SetValue(c.step);
        form->Count->SetValue(c.count);
        form->Dist->SetValue(c.dist);
        form->BitBtn3->click();
        ASSERT_TRUE(messages.empty());

        const ProgramRun run = RunCollecting({KALVIMO_COMPARE, c.clip1, c.clip2, "--start", std::to_string(c.start), "--step",
                                              std::to_string(c.step), "--count", std::to_string(c.count), "--dist", std::to_string(c.dist)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(FromTable(run.out), FromWindow());
        TearDown();
    }
}

} // namespace
} // namespace kalvimo::test
