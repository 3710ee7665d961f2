// URL splitting and re-assembly; the recently-used list and its file.
#include "gui/IdURI.h"
#include "gui/Mru.h"

#include "text/Streams.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

std::string fileBytes(const std::string& path)
{
    TMemoryStream m;
    m.loadFromFile(path);
    return m.bytes();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    TFileStream f(path, fmCreate);
    f.writeBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

QString failureOf(const std::string& uri)
{
    try {
        TIdURI(uri).getURI();
    } catch (const EIdURIException& e) {
        return QString::fromStdString(e.message());
    }
    return QString();
}

} // namespace

class TestMru : public QObject {
    Q_OBJECT
private slots:
    void splitsAndReassemblesUrls()
    {
        TIdURI u("http://joe:secret@Example.org:8080/a b/c.html?q=1 2&r=%41#top");
        QCOMPARE(u.Protocol, std::string("http"));
        QCOMPARE(u.Username, std::string("joe"));
        QCOMPARE(u.Password, std::string("secret"));
        QCOMPARE(u.Host, std::string("Example.org"));
        QCOMPARE(u.Port, std::string("8080"));
        QCOMPARE(u.Bookmark, std::string("top"));
        // No user, password or fragment; unsafe characters encoded.
        QCOMPARE(u.getURI(), std::string("http://Example.org:8080/a%20b/c.html?q=1%202&r=%41"));

        QCOMPARE(TIdURI("HTTP://host").getURI(), std::string("HTTP://host/"));
        QCOMPARE(TIdURI("http://[::1]:81/x").Host, std::string("[::1]"));
        QCOMPARE(TIdURI("http://h/\xC3\xA9").getURI(), std::string("http://h/%C3%A9"));
    }

    void plainNamesHaveNoProtocol()
    {
        for (const char* name : {"page.html", "C:\\web\\page.html", "/tmp/a:b.html", "dir/x.html#frag"}) {
            TIdURI u(name);
            QVERIFY2(u.Protocol.empty(), name);
            QCOMPARE(u.Path, std::string(name));
        }
        QCOMPARE(TIdURI("ftp://h/x").Protocol, std::string("ftp"));
        QCOMPARE(TIdURI("file:///tmp/x").Protocol, std::string("file"));
    }

    void reassemblyNeedsProtocolAndHost()
    {
        QCOMPARE(failureOf("http://"), QString("Host field is empty"));
        QCOMPARE(failureOf("http:///path"), QString("Host field is empty"));
        QCOMPARE(failureOf("http://user@/x"), QString("Host field is empty"));
        QCOMPARE(failureOf("://host/x"), QString("Protocol field is empty"));
        QCOMPARE(failureOf("http://host"), QString());
    }

    void listMovesNamesToTheTopIgnoringCase()
    {
        TMruList l;
        addToMru(l, "a.html");
        addToMru(l, "B.html");
        addToMru(l, "A.HTML"); // same name, new letter case, on top once
        QCOMPARE(l.size(), size_t(2));
        QCOMPARE(l[0], std::string("A.HTML"));
        QCOMPARE(l[1], std::string("B.html"));
        addToMru(l, "b.html");
        QCOMPARE(l[0], std::string("b.html"));
        QCOMPARE(l.size(), size_t(2));
        // Non-ASCII letters compare without case too.
        addToMru(l, "\xC3\xA9t\xC3\xA9.html");
        addToMru(l, "\xC3\x89T\xC3\x89.html");
        QCOMPARE(l.size(), size_t(3));
        QCOMPARE(l[0], std::string("\xC3\x89T\xC3\x89.html"));
    }

    void listKeepsTenEntries()
    {
        TMruList l;
        for (int i = 0; i < 11; ++i)
            addToMru(l, "f" + std::to_string(i));
        QCOMPARE(l.size(), size_t(10));
        QCOMPARE(l.front(), std::string("f10"));
        QCOMPARE(l.back(), std::string("f1")); // f0, the oldest, dropped
        // A longer list read from a file is trimmed by the next open.
        TMruList longer(15, "x");
        for (size_t i = 0; i < longer.size(); ++i)
            longer[i] = "n" + std::to_string(i);
        addToMru(longer, "n3");
        QCOMPARE(longer.size(), size_t(10));
        QCOMPARE(longer[0], std::string("n3"));
    }

    void acceleratorsRunFromDigitsToLetters()
    {
        QString acc;
        for (size_t i = 0; i < 15; ++i)
            acc += QChar(mruAccelerator(i));
        QCOMPARE(acc, QString("0123456789ABCDE"));
        QCOMPARE(QString::fromStdU16String(mruCaption(11, "x.html")), QString("&B x.html"));
    }

    void fileRoundTripsAndKeepsEveryLine()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("o.mru").toStdString();
        QVERIFY(loadMruFile(path).empty()); // a missing file is an empty list
        std::string many;
        for (int i = 0; i < 15; ++i)
            many += "name" + std::to_string(i) + "\r\n";
        writeFile(path, many + "\r\n");
        TMruList l = loadMruFile(path);
        QCOMPARE(l.size(), size_t(15)); // more than ten are all read
        QCOMPARE(l[14], std::string("name14"));

        saveMruFile({"a b.html", "http://h/"}, path);
        QCOMPARE(fileBytes(path), std::string("a b.html\r\nhttp://h/\r\n"));
        saveMruFile({}, path);
        QCOMPARE(fileBytes(path), std::string());
        QVERIFY_THROWS_EXCEPTION(Exception, saveMruFile({"x"}, dir.filePath("no/dir/o.mru").toStdString()));
    }

    void fileLivesBesideTheProgram()
    {
        QCOMPARE(mruFileBesideProgram("/usr/bin/ortavix"), std::string("/usr/bin/ortavix.mru"));
        QCOMPARE(mruFileBesideProgram("/opt/a.b/prog.exe"), std::string("/opt/a.b/prog.mru"));
        QCOMPARE(mruFileBesideProgram("/opt/a.b/prog"), std::string("/opt/a.b/prog.mru"));
    }
};

QTEST_MAIN(TestMru)
#include "test_mru.moc"
