// A text field for the end-to-end tests: one window with a focused plain-text editor; every change
// of its text is written, whole, to the file named on the command line, so a test can read back
// what reached the focused application, and a line "changed <microseconds since the epoch>" is
// printed (benchmarks time the arrival of typed text by it); "active" and "inactive" are printed
// as its window gains and loses the keyboard focus. `--clipboard` prints the clipboard's text and
// exits.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <chrono>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream out(stdout);
    if (args.size() == 2 && args[1] == QLatin1String("--clipboard")) {
        out << QGuiApplication::clipboard()->text();
        return 0;
    }
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: velmora_test_field <text file> | --clipboard\n";
        return 2;
    }
    const QString path = args[1];
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("velmora-test-field"));
    field.resize(640, 240);
    auto save = [&] {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(field.toPlainText().toUtf8());
        file.commit();
    };
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        out << "changed " << std::chrono::duration_cast<std::chrono::microseconds>(now).count() << Qt::endl;
        save();
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&](Qt::ApplicationState state) {
        out << (state == Qt::ApplicationActive ? "active" : "inactive") << Qt::endl;
    });
    save();
    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [&] { out << "ready " << field.winId() << Qt::endl; });
    return QApplication::exec();
}
