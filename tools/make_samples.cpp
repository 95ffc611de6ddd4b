// vossel-make-samples OUTDIR [--flash-size BYTES] [--flash-model NAME] [--seed N]
// Writes the sample firmware, CFP, GPS and ram-run images and cfg/PhaseCheck.ini.

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "tools/sample_data.h"

namespace {

int usage(const char* message)
{
    std::fprintf(stderr, "vossel-make-samples: %s\n"
                         "usage: vossel-make-samples OUTDIR [--flash-size BYTES] [--flash-model NAME] [--seed N]\n",
                 message);
    return 2;
}

bool parseNumber(const QString& text, std::uint32_t& value)
{
    bool ok = false;
    value = text.toUInt(&ok, 0);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    samples::SampleOptions options;
    QString outDir;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--flash-size") && hasValue) {
            if (!parseNumber(args[++i], options.flashSize) || options.flashSize < 0x100000 ||
                (options.flashSize & (options.flashSize - 1)) != 0 || options.flashSize > 0x1000000)
                return usage("--flash-size must be a power of two from 1 MiB to 16 MiB");
        } else if (arg == QLatin1String("--flash-model") && hasValue) {
            options.flashModel = args[++i].toStdString();
        } else if (arg == QLatin1String("--seed") && hasValue) {
            if (!parseNumber(args[++i], options.seed))
                return usage("--seed must be a number");
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage("unknown option or missing value");
        } else if (outDir.isEmpty()) {
            outDir = arg;
        } else {
            return usage("only one OUTDIR");
        }
    }
    if (outDir.isEmpty())
        return usage("OUTDIR is missing");
    if (options.flashModel.empty() || options.flashModel.size() >= vsim::RAMRUN_MODEL_BYTES)
        return usage("--flash-model must have 1 to 31 characters");
    QString error;
    if (!samples::WriteSamples(outDir, options, &error)) {
        std::fprintf(stderr, "vossel-make-samples: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("samples written to %s\n", qPrintable(outDir));
    return 0;
}
