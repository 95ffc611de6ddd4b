// vossel-make-samples OUTDIR [--flash-size BYTES] [--flash-model NAME] [--seed N] [--force]
// Writes the sample firmware, CFP, GPS and ram-run images and cfg/PhaseCheck.ini;
// files that are already there are replaced only with --force.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "tools/sample_data.h"
#include "vossel_version.h"

namespace {

// Exit code 2 is for bad options, apart from the 1 used when writing fails.
int fail(const QString& message)
{
    std::fprintf(stderr, "vossel-make-samples: %s\n(vossel-make-samples --help lists the options)\n",
                 qPrintable(message));
    return 2;
}

// The files of an earlier work directory that the samples would replace
// (its station file among them).
QStringList Existing(const QString& outDir)
{
    // Lists the sample files that already exist, plus "ramrun/" if that folder holds any files, so
    // the refusal without --force can name them.
    const QDir dir(outDir);
    QStringList found;
    for (const char* name : {"firmware.lod", "firmware.mvx", "audio.cfp", "gps.img", "cfg/PhaseCheck.ini"})
        if (QFileInfo::exists(dir.filePath(QLatin1String(name))))
            found << QLatin1String(name);
    // Only plain files in ramrun count; a ramrun holding only subfolders is not reported.
    if (!QDir(dir.filePath(QStringLiteral("ramrun"))).isEmpty(QDir::Files))
        found << QStringLiteral("ramrun/");
    return found;
}

// Base 0 takes decimal, 0x-prefixed hex, and a leading 0 as octal, so "0x100000" and "1048576"
// give the same value.
bool parseNumber(const QString& text, std::uint32_t& value)
{
    bool ok = false;
    // value is written even when parsing fails; callers act only on the returned flag.
    value = text.toUInt(&ok, 0);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes our own sample inputs: firmware, CFP, GPS image, ram-run images for every chip and link, "
        "cfg/PhaseCheck.ini."));
    parser.addHelpOption();
    QCoreApplication::setApplicationVersion(QStringLiteral(VOSSEL_PROGRAM_VERSION));
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("OUTDIR"), QStringLiteral("Folder that receives the samples."));
    const QCommandLineOption flashSize(QStringLiteral("flash-size"),
                                       QStringLiteral("Flash size, a power of two from 1 MiB to 16 MiB."),
                                       QStringLiteral("BYTES"));
    const QCommandLineOption flashModel(QStringLiteral("flash-model"),
                                        QStringLiteral("Flash model name, 1 to 31 characters."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the generator."),
                                  QStringLiteral("N"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Replace the files of an earlier work directory in OUTDIR."));
    parser.addOptions({flashSize, flashModel, seed, force});
    // Parsed by hand with parse rather than process, so errors exit through fail with code 2.
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", "vossel-make-samples", VOSSEL_PROGRAM_VERSION);
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    // Starts from the defaults in SampleOptions; each option that is given replaces one field.
    samples::SampleOptions options;
    // x & (x - 1) clears the lowest set bit, so it is zero only for a power of two. 0x300000 gives
    // 0x200000 and is rejected; 0x400000 gives 0 and passes the range check.
    if (parser.isSet(flashSize) &&
        (!parseNumber(parser.value(flashSize), options.flashSize) || options.flashSize < 0x100000 ||
         (options.flashSize & (options.flashSize - 1)) != 0 || options.flashSize > 0x1000000))
        return fail(QStringLiteral("--flash-size must be a power of two from 1 MiB to 16 MiB"));
    if (parser.isSet(flashModel))
        options.flashModel = parser.value(flashModel).toStdString();
    // A seed that is not a number is rejected rather than silently left at its default.
    if (parser.isSet(seed) && !parseNumber(parser.value(seed), options.seed))
        return fail(QStringLiteral("--seed must be a number"));
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(QStringLiteral("OUTDIR is missing"));
    if (positional.size() > 1)
        return fail(QStringLiteral("only one OUTDIR"));
    // Applies to the default model name as well as to a given one; the name must be shorter than
    // vsim::RAMRUN_MODEL_BYTES.
    if (options.flashModel.empty() || options.flashModel.size() >= vsim::RAMRUN_MODEL_BYTES)
        return fail(QStringLiteral("--flash-model must have 1 to 31 characters"));
    const QString outDir = positional.first();
    // Options are all validated before the folder is looked at, so a bad option never reports
    // existing files.
    const QStringList existing = Existing(outDir);
    // Without --force, any earlier sample file stops the run before anything is written.
    if (!parser.isSet(force) && !existing.isEmpty())
        return fail(QStringLiteral("%1 already holds %2; --force replaces them")
                        .arg(outDir, existing.join(QStringLiteral(", "))));
    QString error;
    // Write failures exit with 1, unlike the option errors above.
    if (!samples::WriteSamples(outDir, options, &error)) {
        std::fprintf(stderr, "vossel-make-samples: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("samples written to %s\n", qPrintable(outDir));
    return 0;
}
