// "Сравнить" in the real window (offscreen) on two 352 x 288 clips of 1200
// frames, an MPEG-1 .mpg source and an MPEG-4 .avi encoding of it: once with
// the form's values (20 pairs) and once over the whole clip (1199 pairs).
// Beside it, ffmpeg's psnr filter over the same two files. With the argument
// 720p or 1080p: two H.264 clips of that height and 1000 frames (.mp4 and
// .mkv), form values only. Prints figures.
#include "application.h"
#include "clip_slots.h"
#include "controls.h"
#include "message_box.h"
#include "spin_edit.h"
#include "test_clips.h"
#include "unit1.h"

#include <QLabel>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor time of the whole process, all threads.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kalvimo;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);

    const std::string size = argc > 1 ? argv[1] : "";
    const bool hd = size == "720p" || size == "1080p";
    const int width = size == "1080p" ? 1920 : 1280, height = size == "1080p" ? 1080 : 720;
    const int Frames = hd ? 1000 : 1200;
    const std::string source = hd ? test::MakeNumberedClip(test::ClipFormatNamed("h264-mp4"), width, height, Frames)
                                  : test::MakeNumberedClip(test::ClipFormatNamed("mpeg1-mpg"), 352, 288, Frames);
    const std::string encoded = hd ? test::MakeNumberedClip(test::ClipFormatNamed("h264-opengop-mkv"), width, height, Frames)
                                   : test::MakeNumberedClip(test::ClipFormatNamed("mpeg4-bframes-avi"), 352, 288, Frames);

    const auto start = Clock::now();
    test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", source, "-i", encoded, "-lavfi", "psnr", "-f", "null", "-"});
    const double psnr = Seconds(Clock::now() - start);

    SetMessageInterceptor([](MessageKind, const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    QStringList choices = {QString::fromStdString(source), QString::fromStdString(encoded)};
    TOpenDialog::SetChooser([&](const TOpenDialog&) -> std::optional<QString> { return choices.takeFirst(); });
    TForm1 form;
    form.show();
    const auto opening = Clock::now();
    form.BitBtn1->click();
    form.BitBtn2->click();
    std::printf("opening both clips %8.3f s\n", Seconds(Clock::now() - opening));

    const auto run = [&](const char* name, int startPos, int step, int count) {
        form.StartPos->SetValue(startPos);
        form.Step->SetValue(step);
        form.Count->SetValue(count);
        form.Dist->SetValue(0);
        const auto t0 = Clock::now();
        const double cpu0 = CpuSeconds();
        form.BitBtn3->click();
        const double seconds = Seconds(Clock::now() - t0);
        const double cpu = CpuSeconds() - cpu0;
        std::printf("%-22s %5d pairs %8.3f s %8.2f ms/pair  (CPU %.3f s)  Общий %s\n", name, count, seconds, seconds * 1000 / count, cpu,
                    qPrintable(form.generalized->text()));
        return seconds;
    };
    run("form values", 10, 50, 20);
    if (hd)
        return 0;
    const double whole = run("whole clip", 0, 1, Frames - 1);
    std::printf("ffmpeg psnr, both files %8.3f s   whole-clip run / psnr = %.2f\n", psnr, whole / psnr);
    return 0;
}
