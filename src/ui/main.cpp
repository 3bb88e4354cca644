// salvik: the desktop window. One copy runs per user and session; a copy
// started later hands the image files it names to the running window, says
// so on the console and ends. Volume image files named on the command line
// join the drive map after the machine's block devices.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/drivemap.h"
#include "platform/messagebox.h"
#include "ui/aboutdlg.h"
#include "ui/appicon.h"
#include "ui/qtmessagesink.h"
#include "ui/salvikwindow.h"
#include "ui/singleinstance.h"
#include "update/autoupdater.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
        std::printf("salvik %s\n", SALVIK_VERSION_TEXT);
        return 0;
    }
    QApplication application(argc, argv);
    // Only tools/ui-screenshots.sh sets this: Fusion with a dark palette, so its
    // pictures show the colours the window takes from the palette.
    if (qEnvironmentVariable("SALVIK_PICTURE_STYLE") == QLatin1String("dark")) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(224, 224, 224));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        dark.setColor(QPalette::Text, QColor(232, 232, 232));
        dark.setColor(QPalette::Button, QColor(60, 60, 60));
        dark.setColor(QPalette::ButtonText, QColor(224, 224, 224));
        dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
        dark.setColor(QPalette::ToolTipText, QColor(232, 232, 232));
        dark.setColor(QPalette::Highlight, QColor(58, 95, 143));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
        dark.setColor(QPalette::Link, QColor(110, 170, 255));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
        QApplication::setPalette(dark);
    }
    QStringList arguments = application.arguments().mid(1);

    // The key is held until the process ends.
    ui::SingleInstance instance;
    if (instance.Result() == ui::SingleInstance::Outcome::AlreadyExists) {
        if (!instance.Hand(arguments)) {
            std::fprintf(stderr, "salvik: a window of this program runs in this session but did not answer\n");
            return 1;
        }
        if (arguments.isEmpty()) {
            std::fprintf(stderr, "salvik: the window already running in this session was brought to the front\n");
        } else {
            std::fprintf(stderr, "salvik: the window already running in this session took %lld image file(s)\n",
                         static_cast<long long>(arguments.size()));
        }
        return 0;
    }

    QApplication::setApplicationName(QStringLiteral("Salvik"));
    QApplication::setWindowIcon(ui::AppIcon());
    QApplication::setDesktopFileName(QStringLiteral("org.salvik.Salvik"));
    // Qt's own dialogs (the file dialogs, the buttons of boxes) in the
    // system's language.
    QTranslator qtTranslations;
    if (qtTranslations.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslations);

    std::vector<std::string> images;
    for (const QString& argument : arguments) images.push_back(argument.toStdString());
    std::vector<std::string> errors;
    platform::DriveMap::Instance().Rebuild(images, true, &errors);

    // The about box's button runs the update check on the window's thread.
    ui::CAboutDlg::SetUpdateCheck([](QWidget*) { update::OnUpdateCheck(); });

    ui::QtMessageSink sink;
    platform::SetMessageSink(&sink);
    int status = 0;
    {
        ui::SalvikWindow window;
        QObject::connect(&instance, &ui::SingleInstance::ImagesArrived, &window, &ui::SalvikWindow::TakeImages);
        window.show();
        for (const auto& error : errors) AfxMessageBox(error.c_str(), MB_ICONWARNING);
        status = application.exec();
    }
    platform::SetMessageSink(nullptr);
    return status;
}
