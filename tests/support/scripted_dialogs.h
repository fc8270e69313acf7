#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/dialogs.h"

namespace brv::test {

// A dialog double: records every call as (kind, title, text) and answers from a queue.
// Kinds: "info", "warning", "error", "okcancel", "yesno", "text", "file", "files",
// "folder", "save", "exec", "url", "open".
// A call that needs an answer (everything but info/warning/error/url/open) fails the test
// when the queue is empty or its front is of another kind. With strict(), message boxes
// must be queued too.
class ScriptedDialogs : public core::Dialogs {
public:
    struct Call {
        QString kind, title, text;
        QWidget* parent = nullptr;
    };
    struct Answer {
        Answer(QString k, bool y = false) : kind(std::move(k)), yes(y) {}
        QString kind;
        bool yes = false;                       // okcancel, yesno
        std::optional<QString> text;            // text, file, folder, save (nullopt: cancel)
        QStringList files;                      // files
        std::function<int(QDialog*)> drive;     // exec: interacts with the dialog, returns the result
    };

    ScriptedDialogs();   // installs itself
    ~ScriptedDialogs() override;  // restores the Qt dialogs

    // Queue answers in the order the dialogs will come.
    ScriptedDialogs& answerOkCancel(bool ok) { return push(Answer(QStringLiteral("okcancel"), ok)); }
    ScriptedDialogs& answerYesNo(bool yes) { return push(Answer(QStringLiteral("yesno"), yes)); }
    ScriptedDialogs& answerText(std::optional<QString> t) { Answer a(QStringLiteral("text")); a.text = std::move(t); return push(a); }
    ScriptedDialogs& answerFile(std::optional<QString> p) { Answer a(QStringLiteral("file")); a.text = std::move(p); return push(a); }
    ScriptedDialogs& answerFiles(QStringList p) { Answer a(QStringLiteral("files")); a.files = std::move(p); return push(a); }
    ScriptedDialogs& answerFolder(std::optional<QString> p) { Answer a(QStringLiteral("folder")); a.text = std::move(p); return push(a); }
    ScriptedDialogs& answerSave(std::optional<QString> p) { Answer a(QStringLiteral("save")); a.text = std::move(p); return push(a); }
    ScriptedDialogs& answerExec(std::function<int(QDialog*)> drive) { Answer a(QStringLiteral("exec")); a.drive = std::move(drive); return push(a); }
    ScriptedDialogs& expectBox(const QString& kind) { return push(Answer(kind)); }
    ScriptedDialogs& strict(bool on = true) { strict_ = on; return *this; }
    // When set, openUrl / openFileWithDefaultApp return this.
    bool openResult = true;

    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> callsOf(const QString& kind) const;
    bool pendingAnswers() const { return !queue_.empty(); }
    void clear() { calls_.clear(); queue_.clear(); }

    void info(QWidget* p, const QString& t, const QString& x) override { box(QStringLiteral("info"), p, t, x); }
    void warning(QWidget* p, const QString& t, const QString& x) override { box(QStringLiteral("warning"), p, t, x); }
    void error(QWidget* p, const QString& t, const QString& x) override { box(QStringLiteral("error"), p, t, x); }
    bool askOkCancel(QWidget* p, const QString& t, const QString& x) override;
    bool askYesNo(QWidget* p, const QString& t, const QString& x) override;
    std::optional<QString> askText(QWidget* p, const QString& t, const QString& label, const QString& initial) override;
    QString chooseFile(QWidget* p, const QString& t, const QString& dir, const QString& filter) override;
    QStringList chooseFiles(QWidget* p, const QString& t, const QString& dir, const QString& filter) override;
    QString chooseFolder(QWidget* p, const QString& t, const QString& dir) override;
    QString saveFile(QWidget* p, const QString& t, const QString& dir, const QString& filter) override;
    int exec(QDialog* d) override;
    bool openUrl(const QUrl& url) override;
    bool openFileWithDefaultApp(const QString& path) override;

private:
    ScriptedDialogs& push(Answer a) { queue_.push_back(std::move(a)); return *this; }
    void box(const QString& kind, QWidget* p, const QString& t, const QString& x);
    std::optional<Answer> take(const QString& kind, const QString& title, const QString& text);

    std::vector<Call> calls_;
    std::deque<Answer> queue_;
    bool strict_ = false;
};

}  // namespace brv::test
