#include "eventpump.h"
#include "loopbackserver.h"
#include "modernsite.h"
#include "sitegenerator.h"

#include "crawlfile.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using nqtest::LoopbackServer;
using nqtest::Reply;

namespace {

using Rows = std::vector<std::pair<std::string, int>>;

struct Outcome
{
    int exitCode = -1;
    std::string out, err;
};

Outcome runProgram(const QString& program, const QStringList& args,
                   const std::function<void(QProcess&)>& during = {}, const QString& workDir = {})
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(program, args);
    const bool started = process.waitForStarted(30000);
    if (started && during)
        during(process);
    if (!started || !process.waitForFinished(30000)) {
        ADD_FAILURE() << "did not run to its end in 30 s: " << args.join(' ').toStdString();
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

Outcome runCli(const QStringList& args, const std::function<void(QProcess&)>& during = {},
               const QString& workDir = {})
{
    return runProgram(QStringLiteral(NQ_CLI), args, during, workDir);
}

int number(const std::string& text)
{
    bool ok = false;
    const int value = QString::fromStdString(text).toInt(&ok);
    return ok ? value : -1;
}

// Cells are apart by two blanks or more; the count columns are
// right-aligned (each ends at the same place on every line, header
// included), the status comes last. Rows as (address, total); -1 for a page
// without a count; statuses, when asked for, in order.
Rows parseTable(const std::string& text, const std::vector<std::string>& header,
                std::vector<std::string>* statuses = nullptr)
{
    Rows rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::size_t> ends;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::vector<std::size_t> cellEnds;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t gap = line.find("  ", at);
            const std::size_t stop = gap == std::string::npos ? line.size() : gap;
            if (stop > at) {
                cells.push_back(line.substr(at, stop - at));
                cellEnds.push_back(stop);
            }
            at = line.find_first_not_of(' ', stop);
            if (at == std::string::npos)
                break;
        }
        // The address column is left-aligned, the status too.
        if (cellEnds.size() >= 2)
            cellEnds = std::vector<std::size_t>(cellEnds.begin() + 1, cellEnds.end() - 1);
        if (ends.empty()) {
            EXPECT_EQ(cells, header) << line;
            ends = cellEnds;
            continue;
        }
        EXPECT_EQ(cellEnds, ends) << line;
        if (cells.size() >= 3) {
            rows.emplace_back(cells[0], number(cells[1]));
            if (statuses)
                statuses->push_back(cells.back());
        }
    }
    EXPECT_FALSE(ends.empty()) << "no header line";
    return rows;
}

// RFC 4180: a quoted field may hold commas, quotes and line breaks; records end in CR LF.
std::vector<std::vector<std::string>> readCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += text[i++];
        } else if (c == '"' && (quoted || field.empty())) {
            quoted = !quoted;
        } else if (quoted) {
            field += c;
        } else if (c == ',') {
            record.push_back(std::exchange(field, {}));
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::exchange(field, {}));
            records.push_back(std::exchange(record, {}));
            ++i;
        } else {
            EXPECT_TRUE(c != '"' && c != '\r' && c != '\n') << "stray character at " << i;
            field += c;
        }
    }
    EXPECT_TRUE(!quoted && field.empty() && record.empty()) << "last record is unfinished";
    return records;
}

Rows parseCsv(const std::string& text)
{
    auto records = readCsv(text);
    if (records.empty())
        records.emplace_back();
    EXPECT_EQ(std::vector<std::string>(records[0].begin(),
                                       records[0].begin() +
                                           std::min<std::ptrdiff_t>(3, std::ssize(records[0]))),
              (std::vector<std::string>{"address", "status", "total"}))
        << text;
    Rows rows;
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), records[0].size()) << "record " << i;
        rows.emplace_back(records[i].front(), number(records[i].at(2)));
    }
    return rows;
}

// --format=json: {"pages": [...], "summary": {...}}; json-rows: the array alone.
Rows parseJson(const std::string& text, QJsonObject* summary = nullptr)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.isObject(), summary != nullptr) << text;
    if (summary)
        *summary = doc.object().value("summary").toObject();
    const QJsonArray pages = summary ? doc.object().value("pages").toArray() : doc.array();
    Rows rows;
    for (const QJsonValue& value : pages) {
        const QJsonObject row = value.toObject();
        EXPECT_EQ(row.size(), row.contains("location") ? 5 : 4);
        EXPECT_TRUE(row.value("hits").isDouble() || row.value("hits").isNull()) << text;
        EXPECT_TRUE(row.value("address").isString() && row.value("status").isString() &&
                    row.value("keywords").isObject())
            << text;
        rows.emplace_back(row.value("address").toString().toStdString(),
                          row.value("hits").toInt(-1));
    }
    return rows;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// At --depth 1 only the start page is crawled; the run then fetches each
// page itself. "aa" counts twice in "aaaa": matches do not overlap.
class Cli : public ::testing::Test
{
protected:
    Cli()
    {
        server.serve("/index.htm", Reply::html("<html><body><a href=\"a.htm\">A</a> "
                                               "<a href=\"b.htm\">B</a> <a href=\"a,b.htm\">AB</a>"
                                               " <img src=\"logo.gif\"></body></html>"));
        server.serve("/a.htm", Reply::html("aaaa quarry QUARRY"));
        server.serve("/b.htm", Reply::html("nothing"));
        server.serve("/a,b.htm", Reply::html("Quarry"));
    }

    QString url(const char* path) const { return QString::fromStdString(server.url(path)); }
    QStringList search(QStringList options) const
    {
        return options + QStringList{"--depth", "1", url("/index.htm"), "quarry", "aa"};
    }
    // The start page is the first row; it holds no keyword.
    Rows rows(int a, int b, int ab) const
    {
        return {{server.url("/index.htm"), a < 0 ? -1 : 0},
                {server.url("/a.htm"), a},
                {server.url("/b.htm"), b},
                {server.url("/a,b.htm"), ab}};
    }

    LoopbackServer server;
};

} // namespace

TEST_F(Cli, EveryFormatListsTheSamePagesAndHits)
{
    const Outcome table = runCli(search({}));
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(parseTable(table.out, {"Address", "Hits", "quarry", "aa", "Status"}), rows(4, 0, 1));
    // The agent names the product, so that site owners can address it.
    EXPECT_EQ(server.requests().front().header("User-Agent"),
              "Netquarry/" NQ_VERSION " (+https://netquarry.example.org/)");

    // Each keyword's count beside the total.
    const Outcome csv = runCli(search({"-f", "csv"}));
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(parseCsv(csv.out), rows(4, 0, 1)) << csv.out;
    const auto records = readCsv(csv.out);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"address", "status", "total", "quarry", "aa"}));
    EXPECT_EQ(records[2], (std::vector<std::string>{server.url("/a.htm"), "ok", "4", "2", "2"}));

    const Outcome json = runCli(search({"--format=json"}));
    EXPECT_EQ(json.exitCode, 0) << json.err;
    QJsonObject summary;
    EXPECT_EQ(parseJson(json.out, &summary), rows(4, 0, 1)) << json.out;
    EXPECT_NE(json.out.find("\"keywords\": {\"quarry\": 1, \"aa\": 0}"), std::string::npos)
        << json.out;
    EXPECT_EQ(summary.value("pages").toInt(), 4) << json.out;
    EXPECT_EQ(summary.value("searched").toInt(), 4) << json.out;
    EXPECT_EQ(summary.value("with_hits").toInt(), 2) << json.out;
    EXPECT_EQ(summary.value("not_searched").toInt(), 0) << json.out;

    // The array of old, for scripts written against it.
    const Outcome jsonRows = runCli(search({"--format=json-rows"}));
    EXPECT_EQ(jsonRows.exitCode, 0) << jsonRows.err;
    EXPECT_EQ(parseJson(jsonRows.out), rows(4, 0, 1)) << jsonRows.out;
}

TEST_F(Cli, CaseOptionCountsOnlyExactCase)
{
    const Outcome r = runCli(search({"--case", "--format", "csv"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseCsv(r.out), rows(3, 0, 0));
}

TEST_F(Cli, WithoutKeywordsThePagesAreListedWithoutHits)
{
    const Outcome r = runCli({"--depth", "1", "--format", "csv", url("/index.htm")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "4 pages: 0 searched (0 with hits), 4 not searched: 4 not searched\n");
    // Nothing was searched for, so no page has a count.
    EXPECT_EQ(parseCsv(r.out), rows(-1, -1, -1));
    EXPECT_NE(r.out.find(",not searched,\r\n"), std::string::npos) << r.out;
}

TEST_F(Cli, OffATerminalOnlyTheSummaryGoesToStderr)
{
    const Outcome r = runCli(search({"--format", "json"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "4 pages: 4 searched (2 with hits)\n");
    EXPECT_EQ(runCli(search({"-q"})).err, "");

    // A failed page and a page on another host are accounted for; exit 5 when asked.
    server.serve("/index.htm", Reply::html("<a href=\"a.htm\">A</a> <a href=\"gone.htm\">G</a> "
                                           "<a href=\"http://localhost:" +
                                           std::to_string(server.port()) + "/x.htm\">X</a>"));
    for (const bool fail : {false, true}) {
        const Outcome partly =
            runCli(search(fail ? QStringList{"--fail-on-unsearched"} : QStringList{}));
        EXPECT_EQ(partly.exitCode, fail ? 5 : 0) << partly.err;
        EXPECT_EQ(partly.err,
                  "4 pages: 2 searched (1 with hits), 2 not searched: 1 404, 1 other host\n");
        std::vector<std::string> statuses;
        EXPECT_EQ(parseTable(partly.out, {"Address", "Hits", "quarry", "aa", "Status"}, &statuses),
                  (Rows{{server.url("/index.htm"), 0},
                        {server.url("/a.htm"), 4},
                        {server.url("/gone.htm"), -1}}));
        EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "ok", "404"}));
    }
}

TEST_F(Cli, RobotsTxtIsObeyedByDefault)
{
    const auto asked = [this](const std::string& target) {
        const auto requests = server.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const auto& r) { return r.target == target; });
    };
    // The group of the product token the agent sends, not the "*" group.
    server.serve("/robots.txt", Reply::html("User-agent: *\nDisallow: /\n\n"
                                            "User-agent: netquarry\nDisallow: /a\n"));
    const Outcome obeyed = runCli(search({"-f", "csv"}));
    EXPECT_EQ(obeyed.exitCode, 0) << obeyed.err;
    const auto records = readCsv(obeyed.out);
    ASSERT_EQ(records.size(), 5u) << obeyed.out;
    EXPECT_EQ(records[2], (std::vector<std::string>{server.url("/a.htm"), "robots", "", "", ""}));
    EXPECT_EQ(records[4][1], "robots") << "a,b.htm starts with /a";
    EXPECT_EQ(obeyed.err, "4 pages: 2 searched (0 with hits), 2 not searched: 2 robots\n");
    EXPECT_FALSE(asked("/a.htm"));
    EXPECT_EQ(server.requests().front().target, "/robots.txt");

    EXPECT_EQ(parseCsv(runCli(search({"-f", "csv", "--no-robots"})).out), rows(4, 0, 1));
    EXPECT_TRUE(asked("/a.htm"));

    // A robots.txt that fails with 5xx keeps the whole site out.
    Reply broken = Reply::html("down");
    broken.status = 503;
    server.serve("/robots.txt", broken);
    const std::size_t before = server.requestCount();
    const Outcome unavailable = runCli(search({"-f", "csv"}));
    EXPECT_EQ(unavailable.exitCode, 0) << unavailable.err;
    EXPECT_EQ(
        readCsv(unavailable.out)[1],
        (std::vector<std::string>{server.url("/index.htm"), "robots-unavailable", "", "", ""}));
    EXPECT_EQ(server.requestCount(), before + 1) << "only robots.txt was asked for";
}

TEST_F(Cli, WaitAsksAHostOneRequestAtATime)
{
    // a.htm is held until released; while it is, a paced host is asked nothing else.
    const std::string held = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
                             "close\r\n\r\naaaa quarry QUARRY";
    server.serveRaw("/a.htm", held, held.size());
    for (const QStringList& pace :
         {QStringList{"--wait=0.01"}, QStringList{"--wait=0.01", "--random-wait"}, QStringList{}}) {
        SCOPED_TRACE(pace.join(' ').toStdString());
        const std::size_t before = server.requestCount();
        const auto pagesAsked = [&](std::size_t& pages, bool& a) {
            const auto requests = server.requests();
            pages = 0;
            a = false;
            for (std::size_t i = before; i < requests.size(); ++i) {
                const std::string& target = requests[i].target;
                pages += target == "/robots.txt" || target == "/index.htm" ? 0U : 1U;
                a = a || target == "/a.htm";
            }
        };
        bool alone = false;
        const Outcome r = runCli(search(pace + QStringList{"-f", "csv"}), [&](QProcess&) {
            std::size_t pages = 0;
            bool a = false;
            nqtest::PumpUntil([&] { return pagesAsked(pages, a), a; }, std::chrono::seconds(20));
            alone = a && !nqtest::PumpUntil([&] { return pagesAsked(pages, a), pages > 1; },
                                            std::chrono::milliseconds(700));
            server.releaseStalls();
        });
        EXPECT_EQ(alone, !pace.isEmpty());
        EXPECT_EQ(parseCsv(r.out), rows(4, 0, 1)) << r.err;
    }
}

TEST_F(Cli, A429IsAskedAgainAfterItsRetryAfterOrFailsWhenThatIsTooLong)
{
    const struct
    {
        const char* retryAfter;
        std::size_t asked; // requests for b.htm
        const char* bStatus;
    } cases[] = {
        {"0", 2, "ok"},         // asked again at once, then answered
        {"99999999", 1, "429"}, // longer than --timeout: a failed row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        Reply tooMany = Reply::html("slow down");
        tooMany.status = 429;
        tooMany.headers.emplace_back("Retry-After", c.retryAfter);
        server.serveSequence("/b.htm", tooMany, {Reply::html("nothing")});
        const std::size_t before = server.requestCount();
        const Outcome r = runCli(search({"-f", "csv"}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto records = readCsv(r.out);
        ASSERT_EQ(records.size(), 5U) << r.out;
        EXPECT_EQ(records[3][0], server.url("/b.htm"));
        EXPECT_EQ(records[3][1], c.bStatus);
        const auto requests = server.requests();
        EXPECT_EQ(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                requests.end(), [](const auto& q) { return q.target == "/b.htm"; }),
                  static_cast<std::ptrdiff_t>(c.asked));
    }
}

// Each scope option leaves pages out, lists them with the rule's word, and
// never asks the server for them.
TEST_F(Cli, ScopeOptionsListWhatTheyLeaveOutAndNeverFetchIt)
{
    const struct
    {
        QStringList options;
        std::vector<std::string> statuses; // index, a, b, "a,b"
        const char* summary;
    } cases[] = {
        {{"--reject-regex=b\\.htm$"},
         {"ok", "ok", "excluded", "excluded"},
         "4 pages: 2 searched (1 with hits), 2 not searched: 2 excluded\n"},
        {{"--accept-regex", "/a\\.", "--accept-regex=/b"},
         {"ok", "ok", "ok", "excluded"},
         "4 pages: 3 searched (1 with hits), 1 not searched: 1 excluded\n"},
        {{"--max-pages=2"},
         {"ok", "ok", "not searched", "not searched"},
         "4 pages: 2 searched (1 with hits), 2 not searched: 2 not searched\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const std::size_t before = server.requestCount();
        // Two levels: the crawl itself would fetch the pages the scope keeps out.
        const Outcome r = runCli(
            c.options + QStringList{"-f", "csv", "-d", "2", url("/index.htm"), "quarry", "aa"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.summary);
        const auto records = readCsv(r.out);
        std::vector<std::string> statuses;
        for (std::size_t i = 1; i < records.size(); ++i)
            statuses.push_back(records[i].at(1));
        EXPECT_EQ(statuses, c.statuses) << r.out;
        const auto requests = server.requests();
        const std::size_t fetched =
            static_cast<std::size_t>(std::count(c.statuses.begin(), c.statuses.end(), "ok"));
        EXPECT_EQ(requests.size() - before, 1 + fetched) << "robots.txt and the pages searched";
    }

    // A path that offers a new query string per link is cut at 1,000; the
    // summary names it. Without keywords nothing is fetched after the crawl.
    std::string calendar;
    for (int day = 0; day < 1002; ++day)
        calendar += "<a href=\"cal.htm?day=" + std::to_string(day) + "\">d</a>\n";
    server.serve("/index.htm", Reply::html(calendar + "<a href=\"a.htm?x\">a</a>"));
    const Outcome trap = runCli({"-d", "1", "-f", "json", url("/index.htm")});
    EXPECT_EQ(trap.exitCode, 0) << trap.err;
    EXPECT_EQ(trap.err, "1,004 pages: 0 searched (0 with hits), 1,004 not searched: "
                        "1,002 not searched, 2 excluded; too many query strings: " +
                            server.url("/cal.htm") + "\n");
    QJsonObject summary;
    parseJson(trap.out, &summary);
    EXPECT_EQ(summary.value("trap_paths").toArray(),
              QJsonArray({QString::fromStdString(server.url("/cal.htm"))}));
}

// A page that redirects to another host is listed as "redirect" with its
// target, in the crawl and in the search after it, and the other host sees
// no request; a redirect on the site is followed. --span-hosts widens it.
TEST_F(Cli, ARedirectOffTheSiteIsListedNotFollowed)
{
    LoopbackServer other;
    other.serve("/x.htm", Reply::html("quarry"));
    const std::string away = "http://localhost:" + std::to_string(other.port()) + "/x.htm";
    server.serve("/index.htm", Reply::html("<a href=\"away.htm\">A</a> <a href=\"moved.htm\">M</a> "
                                           "<a href=\"loop.htm\">L</a>"));
    server.serve("/away.htm", Reply::redirect(302, away));
    server.serve("/moved.htm", Reply::redirect(301, "/a.htm"));
    server.serve("/loop.htm", Reply::redirect(302, "/loop.htm"));
    // options end with the address, or name a saved crawl.
    const auto pages = [](const QStringList& options) {
        const Outcome r = runCli(options + QStringList{"-f", "json", "quarry"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        QJsonObject summary;
        parseJson(r.out, &summary);
        std::vector<std::string> seen;
        for (const QJsonValue& page :
             QJsonDocument::fromJson(QByteArray::fromStdString(r.out))["pages"].toArray())
            seen.push_back(page["status"].toString().toStdString() + " " +
                           page["location"].toString().toStdString());
        return seen;
    };
    // At depth 1 the search fetches the linked pages; at depth 2 the crawl
    // does. A saved crawl keeps the redirect and its target.
    const QTemporaryDir dir;
    for (const char* depth : {"1", "2"}) {
        SCOPED_TRACE(depth);
        const QString saved = dir.filePath(QStringLiteral("crawl%1").arg(depth));
        const std::vector<std::string> expected = {"ok ", "redirect " + away, "ok ", "redirect "};
        EXPECT_EQ(pages({"-d", depth, "--save", saved, url("/index.htm")}), expected);
        EXPECT_EQ(pages({"--from", saved}), expected);
    }
    EXPECT_EQ(other.requestCount(), 0u);

    EXPECT_EQ(pages({"-d", "2", "--span-hosts", url("/index.htm")}),
              (std::vector<std::string>{"ok ", "ok ", "ok ", "redirect "}));
    EXPECT_GT(other.requestCount(), 0u);
}

// The sitemaps robots.txt names, an index and a gzip file among them, add
// the site's pages that no link reaches; other hosts' sitemaps and pages
// are never asked for. Without a Sitemap line, /sitemap.xml is read.
TEST_F(Cli, FollowSitemapsAddsTheSitesListedPages)
{
    LoopbackServer other;
    const std::string elsewhere = "http://localhost:" + std::to_string(other.port());
    const auto urlset = [](const std::vector<std::string>& pages) {
        std::string xml = "<?xml version=\"1.0\"?><urlset "
                          "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
        for (const std::string& page : pages)
            xml += "<url><loc>" + page + "</loc></url>";
        return xml + "</urlset>";
    };
    server.serve("/robots.txt", Reply::html("User-agent: *\nDisallow: /private\n"
                                            "Sitemap: " +
                                            server.url("/maps/index.xml") +
                                            "\n"
                                            "Sitemap: " +
                                            elsewhere + "/evil.xml\n"));
    server.serve("/maps/index.xml",
                 Reply::html("<sitemapindex><sitemap><loc>" + server.url("/maps/pages.xml.gz") +
                             "</loc></sitemap><sitemap><loc>" + elsewhere +
                             "/other.xml</loc></sitemap></sitemapindex>"));
    server.serve(
        "/maps/pages.xml.gz",
        Reply::html(nqtest::Gzip(urlset(
            {server.url("/hidden.htm"), server.url("/private/p.htm"), elsewhere + "/x.htm"}))));
    server.serve("/hidden.htm", Reply::html("quarry quarry"));
    server.serve("/sitemap.xml", Reply::html(urlset({server.url("/plain.htm")})));
    server.serve("/plain.htm", Reply::html("quarry"));

    const Outcome r = runCli(search({"--follow-sitemaps", "-f", "csv"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Listed pages come before the start page's links: the crawl files them first.
    std::map<std::string, std::string> status;
    for (const auto& record : readCsv(r.out))
        status[record.at(0)] = record.at(1) + " " + record.at(2);
    EXPECT_EQ(status.size(), 7u) << r.out;
    EXPECT_EQ(status[server.url("/hidden.htm")], "ok 2");
    EXPECT_EQ(status[server.url("/private/p.htm")], "robots ");
    EXPECT_EQ(other.requestCount(), 0u);

    const Outcome fallback = runCli(search({"--follow-sitemaps", "--no-robots", "-f", "csv"}));
    const Rows plain = parseCsv(fallback.out);
    ASSERT_EQ(plain.size(), 5u) << fallback.out;
    EXPECT_EQ(plain[1], (std::pair<std::string, int>{server.url("/plain.htm"), 1}));

    // Not asked for, no sitemap is read.
    const std::size_t before = server.requestCount();
    EXPECT_EQ(parseCsv(runCli(search({"-f", "csv"})).out).size(), 4u);
    EXPECT_EQ(server.requestCount() - before, 5u) << "robots.txt and the four pages";
}

TEST_F(Cli, ReportIsWrittenIntoAFolderItCreates)
{
    const QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // Relative to where the command is started, not to its own working folder.
    const Outcome r = runCli(search({"--report", "out/report"}), {}, base.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseTable(r.out, {"Address", "Hits", "quarry", "aa", "Status"}), rows(4, 0, 1));

    const QDir dir(base.filePath("out/report"));
    for (const char* name : {"results.htm", "pagelist.htm", "links.htm", "qlogo.gif"})
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name;
    EXPECT_TRUE(readAll(dir.filePath("qlogo.gif")).startsWith("GIF8"));
    EXPECT_TRUE(readAll(dir.filePath("pagelist.htm")).contains(url("/b.htm").toUtf8()));
    EXPECT_TRUE(readAll(dir.filePath("links.htm")).contains(url("/logo.gif").toUtf8()));
}

TEST_F(Cli, InterruptCancelsTheRunAndPrintsThePagesFoundSoFar)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // slow.htm is asked for only once a.htm has been received and counted.
    server.serve("/index.htm", Reply::html("<a href=\"a.htm\">A</a>"));
    server.serve("/a.htm", Reply::html("quarry QUARRY <a href=\"slow.htm\">S</a>"));
    server.serveRaw("/slow.htm", head, head.size());
    const auto slowAsked = [this] {
        for (const auto& request : server.requests()) {
            if (request.target == "/slow.htm")
                return true;
        }
        return false;
    };
    bool interrupted = false;
    const Outcome r = runCli(
        {"--depth", "3", "--format", "csv", url("/index.htm"), "quarry"}, [&](QProcess& process) {
            if (nqtest::PumpUntil(slowAsked, std::chrono::seconds(20)))
                interrupted = ::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0;
        });
    ASSERT_TRUE(interrupted) << "slow.htm was never requested";
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // What the crawl counted keeps its count; never received: no count at all, not 0.
    const auto records = readCsv(r.out);
    EXPECT_EQ(records, (std::vector<std::vector<std::string>>{
                           {"address", "status", "total", "quarry"},
                           {server.url("/index.htm"), "ok", "0", "0"},
                           {server.url("/a.htm"), "ok", "2", "2"},
                           {server.url("/slow.htm"), "not searched", "", ""}}));
    EXPECT_NE(r.err.find("3 pages: 2 searched (1 with hits), 1 not searched: 1 not searched\n"),
              std::string::npos)
        << r.err;
}

// A site for the ways of searching: markup splits a phrase, attributes and
// comments hold words no reader sees, and one page cannot be fetched.
class CliSearch : public ::testing::Test
{
protected:
    CliSearch()
    {
        server.serve("/index.htm", Reply::html("<a href=\"s1.htm\">1</a> <a href=\"s2.htm\">2</a>"
                                               " <a href=\"gone.htm\">3</a>"));
        server.serve("/s1.htm", Reply::html("<title>Stone</title><p>Granite <b>quarry</b> at "
                                            "the art centre</p><img alt=\"marble quarry\">"));
        server.serve("/s2.htm", Reply::html("granite quarry, starting party; <!-- marble -->"));
        server.serveRaw("/gone.htm", "");
        server.serve("/runaway.htm",
                     Reply::html("<a href=\"s2.htm\">2</a> " + std::string(40, 'a') + "!"));
    }
    QStringList search(QStringList args) const
    {
        return QStringList{"--depth", "1", "-f", "csv", url("/index.htm")} + args;
    }
    QString url(const char* path) const { return QString::fromStdString(server.url(path)); }

    LoopbackServer server;
};

TEST_F(CliSearch, EachSearchOptionCountsItsWay)
{
    const std::string start = server.url("/index.htm"), s1 = server.url("/s1.htm"),
                      s2 = server.url("/s2.htm"), gone = server.url("/gone.htm");
    const struct
    {
        QStringList args;
        Rows rows;
    } cases[] = {
        {{"\"granite quarry\""}, {{start, 0}, {s1, 0}, {s2, 1}, {gone, -1}}},
        {{"--text", "\"granite quarry\""}, {{start, 0}, {s1, 1}, {s2, 1}, {gone, -1}}},
        {{"-e", "granite quarry", "--keyword=marble"}, {{start, 0}, {s1, 1}, {s2, 2}, {gone, -1}}},
        {{"art"}, {{start, 0}, {s1, 1}, {s2, 2}, {gone, -1}}},
        {{"-w", "art"}, {{start, 0}, {s1, 1}, {s2, 0}, {gone, -1}}},
        {{"-E", "gr[a-z]+ite", "q.*y"},
         {{start, 0}, {s1, 2}, {s2, 2}, {gone, -1}}}, // . stops at no tag
        {{"--text", "granite", "marble"}, {{start, 0}, {s1, 1}, {s2, 1}, {gone, -1}}},
        {{"--text", "--all", "granite", "marble"}, {{start, 0}, {s1, 0}, {s2, 0}, {gone, -1}}},
        {{"--all", "granite", "marble"}, {{start, 0}, {s1, 2}, {s2, 2}, {gone, -1}}},
        {{"-l", "-w", "art"}, {{s1, 1}}},
        {{"-L", "-w", "art"}, {{start, 0}, {s2, 0}, {gone, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = runCli(search(c.args));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(parseCsv(r.out), c.rows) << r.out;
        // -l leaves out the page that could not be searched; the summary counts it.
        if (c.args.front() == "-l") {
            EXPECT_NE(r.err.find("1 not searched"), std::string::npos) << r.err;
        }
    }
    const std::size_t requests = server.requestCount();
    const Outcome bad = runCli(search({"-E", "gran(ite"}));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(
        bad.err,
        "netquarry-cli: invalid pattern \"gran(ite\": missing closing parenthesis at offset 8\n");
    EXPECT_EQ(server.requestCount(), requests) << "the bad pattern fetched nothing";

    // A pattern that backtracks without end gives up on its page; the run goes on.
    const Outcome runaway =
        runCli({"--depth", "1", "-f", "csv", url("/runaway.htm"), "-E", "(a+)+$"});
    EXPECT_EQ(runaway.exitCode, 0) << runaway.err;
    const auto records = readCsv(runaway.out);
    ASSERT_EQ(records.size(), 3U) << runaway.out;
    EXPECT_EQ(records[1],
              (std::vector<std::string>{server.url("/runaway.htm"), "pattern-limit", "", ""}));
    EXPECT_EQ(records[2], (std::vector<std::string>{s2, "ok", "0", "0"}));
}

TEST_F(CliSearch, SnippetsShowWhereTheHitsAre)
{
    const QStringList args = {"--text", "--snippets=1", "granite", "party"};
    const Outcome json = runCli(search(QStringList{"-f", "json"} + args));
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"snippets\": {\"granite\": [\"granite quarry, starting party;\"], "
                            "\"party\": [\"granite quarry, starting party;\"]}"),
              std::string::npos)
        << json.out;
    const auto records = readCsv(runCli(search(args)).out);
    ASSERT_EQ(records.size(), 5U); // the start page first
    EXPECT_EQ(records[0].back(), "snippets");
    EXPECT_EQ(records[2].back(), "granite: Stone Granite quarry at the art centre");
    const Outcome table =
        runCli(search({"-f", "table", "--snippets", "--text", "granite", "party"}));
    EXPECT_NE(table.out.find("\n    granite: Stone Granite quarry at the art centre\n"),
              std::string::npos)
        << table.out;
}

TEST(CliArguments, BadArgumentsSayWhatIsWrongAndExitTwo)
{
    const QString address = QStringLiteral("http://127.0.0.1:9/index.htm");
    const struct
    {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--depth", "0", address}, "invalid depth '0'"},
        {{"--depth=6", address}, "invalid depth '6'"},
        {{"-d", "x", address}, "invalid depth 'x'"},
        {{"--bogus", address}, "unrecognized option '--bogus'"},
        {{"-z", address}, "invalid option -- 'z'"},
        {{"--format", "xml", address}, "invalid format 'xml'"},
        {{"--timeout", "0", address}, "invalid timeout '0'"},
        {{"--read-timeout=0", address}, "invalid read timeout '0'"},
        {{"--parallel=0", address}, "invalid parallel '0'"},
        {{"--parallel", "33", address}, "invalid parallel '33'"},
        {{"--case=yes", address}, "'--case' doesn't allow an argument"},
        {{}, "missing ADDRESS"},
        {{"--case", "--depth"}, "'--depth' requires an argument"},
        {{"--snippets=0", address}, "invalid snippet count '0'"},
        {{"--header=NoColon", address}, "invalid header 'NoColon'"},
        {{"--header", "X-Token: a\r\nHost: elsewhere", address}, "invalid header 'X-Token'"},
        {{"--header=X-Token: a\nb", address}, "a header is one line"},
        {{"--load-cookies=/nonexistent/cookies.txt", address}, "cannot read the cookie file"},
        {{"-U", "", address}, "invalid agent text"},
        {{"--wait=-1", address}, "invalid wait '-1'"},
        {{"--wait", "soon", address}, "invalid wait 'soon'"},
        {{"--wait=4000", address}, "invalid wait '4000'"},
        {{"--reject-regex=a(b", address}, "invalid --reject-regex 'a(b': missing closing"},
        {{"--accept-regex", "[", address}, "invalid --accept-regex '['"},
        {{"--max-pages=0", address}, "invalid max-pages '0'"},
        {{"--resume", "quarry"}, "--resume and --update need --save=FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("netquarry-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nTry 'netquarry-cli --help' for more information.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliArguments, VersionAndHelpExitZero)
{
    for (const char* option : {"-V", "--version"}) {
        const Outcome r = runCli({option});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "netquarry-cli " NQ_VERSION "\n");
    }
    const Outcome help = runCli({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: netquarry-cli [OPTION]... ADDRESS", 0), 0u) << help.out;
}

TEST(CliArguments, FailedStartsSayWhyAndExitAsWgetDoes)
{
    LoopbackServer server;
    Reply gone = Reply::html("no such page");
    gone.status = 404;
    gone.reason = "Not Found";
    server.serve("/gone.htm", gone);
    const std::string refused = nqtest::RefusedAddress();
    const struct
    {
        std::string address;
        int exitCode;
        std::string says;
    } cases[] = {
        {"http://", 1, "netquarry-cli: Invalid Url : http://\n"},
        {"htp://host/", 1, "netquarry-cli: unsupported scheme \"htp\" in htp://host/\n"},
        {refused, 4, "netquarry-cli: " + refused + ": Connection refused\n"},
        {server.url("/gone.htm"), 8,
         "netquarry-cli: " + server.url("/gone.htm") + ": the server answered 404\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // "--" lets an operand start with "-".
        const Outcome r = runCli({"--timeout=5", "--", QString::fromStdString(c.address), "-x"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, AReportFolderThatCannotBeWrittenIsRefusedBeforeTheCrawl)
{
    const QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    QFile blocker(base.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const Outcome r = runCli(search({"-o", base.filePath("file/report")}));
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.err, "netquarry-cli: cannot write into " +
                         base.filePath("file/report").toStdString() + ": Not a directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.requestCount(), 0u) << "nothing is fetched";
}

namespace {

const QStringList kReportFiles = {"links.htm", "pagelist.htm", "qlogo.gif", "results.htm"};

// The report files of a folder by name, and nothing else may be there.
std::map<QString, QByteArray> reportIn(const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (const QString& name :
         QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        files[name] = readAll(QDir(folder).filePath(name));
    return files;
}

} // namespace

TEST_F(Cli, ReportFilesPlantedAsLinksAreReplacedNotWrittenThrough)
{
    const QTemporaryDir report, outside;
    ASSERT_TRUE(report.isValid() && outside.isValid());
    for (const QString& name : kReportFiles) {
        QFile victim(outside.filePath(name));
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly) && victim.write("precious") == 8);
        ASSERT_TRUE(QFile::link(victim.fileName(), report.filePath(name)));
    }
    const Outcome r = runCli(search({"-o", report.path()}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const QString& name : kReportFiles) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(readAll(outside.filePath(name)).toStdString(), "precious");
        EXPECT_FALSE(QFileInfo(report.filePath(name)).isSymLink());
    }
    const auto files = reportIn(report.path());
    EXPECT_EQ(files.size(), 4u) << "no staged file or lock is left behind";
    EXPECT_TRUE(files.at("pagelist.htm").contains(url("/b.htm").toUtf8()));
}

// Two runs end at the same moment and write big reports into one folder:
// the folder then holds one run's whole report, never a mix. The link pages
// differ in length, so a mix shows.
TEST(CliReports, TwoRunsIntoOneFolderLeaveOneRunsWholeReport)
{
    LoopbackServer server;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // Each run's last page stalls until both runs wait for it, then fails.
    server.serveRaw("/last.htm", head, head.size());
    const std::string pictures = "pictures/" + std::string(200, 'p') + "/";
    for (const auto& [page, links] :
         {std::pair<std::string, int>{"/a.htm", 6000}, {"/b.htm", 4000}}) {
        std::string body = "<a href=\"last.htm\">last</a>";
        for (int i = 0; i < links; ++i)
            body += "<img src=\"" + pictures + page.substr(1) + std::to_string(i) + ".gif\">";
        server.serve(page, Reply::html(body));
    }
    const auto lastAsked = [&server] {
        std::size_t asked = 0;
        for (const auto& request : server.requests())
            asked += request.target == "/last.htm";
        return asked;
    };
    // Runs the command once per start page at the same time, into folder.
    const auto runTogether = [&](const std::vector<std::string>& pages, const QString& folder) {
        const std::size_t before = lastAsked();
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const std::string& page : pages) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(
                QStringLiteral(NQ_CLI),
                {"-d", "1", "-o", folder, QString::fromStdString(server.url(page)), "quarry"});
        }
        EXPECT_TRUE(nqtest::PumpUntil([&] { return lastAsked() == before + pages.size(); },
                                      std::chrono::seconds(30)));
        server.releaseStalls();
        for (const auto& process : processes) {
            EXPECT_TRUE(process->waitForFinished(30000));
            EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        }
    };
    const QTemporaryDir alone, together;
    ASSERT_TRUE(alone.isValid() && together.isValid());
    runTogether({"/a.htm"}, alone.filePath("a"));
    runTogether({"/b.htm"}, alone.filePath("b"));
    const auto a = reportIn(alone.filePath("a"));
    const auto b = reportIn(alone.filePath("b"));
    ASSERT_EQ(a.size(), 4u);
    ASSERT_NE(a.at("links.htm"), b.at("links.htm"));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        runTogether({"/a.htm", "/b.htm"}, together.path());
        const auto files = reportIn(together.path());
        EXPECT_TRUE(files == a || files == b) << "a mixed report";
    }

    // A folder another run keeps locked is given up after a few seconds.
    const nqtest::UniqueFd held(
        ::open(QFile::encodeName(together.filePath(".netquarry.lock")).constData(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    ASSERT_TRUE(held.valid() && ::flock(held.get(), LOCK_EX) == 0);
    const auto before = reportIn(together.path());
    server.serve("/last.htm", Reply::html("quarry"));
    const Outcome locked = runCli({"-q", "-d", "1", "-o", together.path(),
                                   QString::fromStdString(server.url("/a.htm")), "quarry"});
    EXPECT_EQ(locked.exitCode, 3);
    EXPECT_EQ(locked.err,
              "netquarry-cli: cannot lock " + together.filePath(".netquarry.lock").toStdString() +
                  ": another run is writing a report into " + together.path().toStdString() + "\n");
    EXPECT_EQ(reportIn(together.path()), before);
}

// A small file system of its own, filled up, under the report folder: the
// command names the file and the reason, and leaves the old report whole.
TEST_F(Cli, AFullDiskUnderTheReportNamesTheFileAndKeepsTheOldReport)
{
    if (runProgram(QStringLiteral("unshare"), {"-rm", "true"}).exitCode != 0)
        GTEST_SKIP() << "no user and mount namespaces to make a small file system in";
    const QTemporaryDir mountPoint, seen;
    ASSERT_TRUE(mountPoint.isValid() && seen.isValid());
    // The file system lives as long as the namespace: what is in it after the
    // run is copied out before that ends. "$1" is the report folder, "$2" the
    // folder to copy to, the command follows.
    const QString script = QStringLiteral("m=$1 s=$2; shift 2\n"
                                          "mount -t tmpfs -o size=64k tmpfs \"$m\" || exit 99\n"
                                          "printf old > \"$m/results.htm\"\n"
                                          "cat /dev/zero > \"$m/filler\" 2>/dev/null\n"
                                          "\"$@\"; code=$?\n"
                                          "ls -A \"$m\" > \"$s/listing\"\n"
                                          "cp \"$m/results.htm\" \"$s/\"\n"
                                          "exit $code\n");
    const Outcome r = runProgram(QStringLiteral("unshare"),
                                 QStringList{"-rm", "sh", "-c", script, "sh", mountPoint.path(),
                                             seen.path(), QStringLiteral(NQ_CLI)} +
                                     search({"-q", "-o", mountPoint.path()}));
    if (r.exitCode == 99)
        GTEST_SKIP() << "cannot mount a small file system: " << r.err;
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "netquarry-cli: cannot write " + mountPoint.path().toStdString() +
                         "/results.htm: No space left on device\n");
    EXPECT_EQ(readAll(seen.filePath("listing")).toStdString(), "filler\nresults.htm\n")
        << "nothing staged is left behind";
    EXPECT_EQ(readAll(seen.filePath("results.htm")).toStdString(), "old");
    EXPECT_EQ(parseTable(r.out, {"Address", "Hits", "quarry", "aa", "Status"}), rows(4, 0, 1));
}

// Results that never reach their reader are no success: a full disk is
// named, a reader that went away (| head -1) ends the command quietly with
// the code of SIGPIPE.
TEST_F(Cli, ResultsThatCannotBePrintedAreNotASuccess)
{
    const struct
    {
        QStringList args;
        bool closedPipe;
        int exitCode;
        std::string err;
    } cases[] = {
        {search({"-q"}), false, 3, "netquarry-cli: standard output: No space left on device\n"},
        {{"--version"}, false, 3, "netquarry-cli: standard output: No space left on device\n"},
        {search({"-q", "-f", "csv"}), true, 128 + SIGPIPE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        // A pipe whose reader is gone before the command starts.
        int pipeEnds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        nqtest::UniqueFd reader(pipeEnds[0]);
        const nqtest::UniqueFd writer(pipeEnds[1]);
        reader.reset();
        if (c.closedPipe)
            process.setChildProcessModifier([fd = writer.get()] { ::dup2(fd, STDOUT_FILENO); });
        else
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(NQ_CLI), c.args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_EQ(process.readAllStandardError().toStdString(), c.err);
    }
}

TEST(CliSites, SiteServedAsTodaysServersServeIt)
{
    LoopbackServer site;
    nqtest::ServeModernSite(site);
    const Outcome r = runCli(
        {"-d", "3", "-f", "csv", QString::fromStdString(nqtest::ModernSiteStart(site)), "quarry"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Rows expected;
    for (const auto& [page, hits] : nqtest::ModernSitePages(site))
        expected.emplace_back(page, hits);
    EXPECT_EQ(parseCsv(r.out), expected) << r.out;
}

namespace {

// A free port on 127.0.0.1 for a server that picks none itself.
std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool openssl(const QString& folder, const QStringList& args)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), args);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// http redirects to https on another port, whose certificate a throw-away CA
// signed: trusted with --cacert, refused without.
TEST(CliSites, RedirectToHttpsTrustsOnlyTheGivenAuthority)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    QFile ext(dir.filePath("ext.cnf"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=DNS:localhost\n");
    ext.close();
    if (!openssl(dir.path(),
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "ca.key",
                  "-out", "ca.pem", "-days", "1", "-subj", "/CN=Throwaway CA"}))
        GTEST_SKIP() << "no openssl to make certificates with";
    ASSERT_TRUE(openssl(dir.path(), {"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                                     "site.key", "-out", "site.csr", "-subj", "/CN=localhost"}));
    ASSERT_TRUE(openssl(dir.path(), {"x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey",
                                     "ca.key", "-CAcreateserial", "-out", "site.pem", "-days", "1",
                                     "-extfile", "ext.cnf"}));
    for (const auto& [name, body] :
         {std::pair<const char*, const char*>{"index.htm", "granite <a href=\"b.htm\">b</a>"},
          {"b.htm", "granite granite <a href=\"index.htm\">home</a>"}}) {
        QFile page(dir.filePath(name));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(body);
    }

    const std::uint16_t httpsPort = freePort();
    QProcess tls;
    tls.setWorkingDirectory(dir.path());
    tls.start(QStringLiteral("openssl"),
              {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(httpsPort), "-cert",
               "site.pem", "-key", "site.key", "-WWW", "-quiet"});
    ASSERT_TRUE(tls.waitForStarted(10000));
    const auto listening = [httpsPort] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(httpsPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return up;
    };
    ASSERT_TRUE(nqtest::PumpUntil(listening, std::chrono::seconds(10)));

    LoopbackServer server;
    const std::string site = "https://localhost:" + std::to_string(httpsPort);
    server.serve("/", Reply::redirect(301, site + "/index.htm"));
    const QStringList args = {
        "-d",     "2", "-f", "csv", "--timeout", "10", QString::fromStdString(server.url("/")),
        "granite"};

    // curl's name for the option and wget2's.
    for (const QString& option : {QStringLiteral("--cacert"), QStringLiteral("--ca-certificate")}) {
        const Outcome trusted = runCli(QStringList{option, dir.filePath("ca.pem")} + args);
        EXPECT_EQ(trusted.exitCode, 0) << option.toStdString() << trusted.err;
        EXPECT_EQ(parseCsv(trusted.out), (Rows{{site + "/index.htm", 1}, {site + "/b.htm", 2}}))
            << trusted.out;
    }

    const Outcome untrusted = runCli(args);
    EXPECT_EQ(untrusted.exitCode, 4) << untrusted.err;
    EXPECT_NE(untrusted.err.find("TLS"), std::string::npos) << untrusted.err;
    tls.kill();
    tls.waitForFinished(5000);
}

// A crawl kept with --save and searched again with --from gives what a live
// search of the same pages gives, in every format and search mode, and asks
// the server for nothing.
TEST_F(Cli, ASavedCrawlSearchedAgainListsWhatALiveSearchLists)
{
    server.serve("/b.htm", Reply::html("nothing <a href=\"c.htm\">deeper</a>"));
    server.serve("/c.htm", Reply::html("quarry at the third level"));
    const QTemporaryDir dir;
    const struct
    {
        QStringList options;
        QStringList keywords; // searched for again, beside the saved ones
    } modes[] = {
        {{"--depth", "1"}, {"aa"}},
        {{"--depth", "2", "-f", "csv"}, {"QUARRY", "nothing"}},
        {{"--depth=3", "--case", "-f", "json"}, {"Quarry"}},
        {{"--depth=2", "-w", "--text", "-l"}, {"deeper", "aaaa"}},
        {{"--depth=2", "-E", "--all", "-f", "csv"}, {"qu[a-z]+y", "no.*ing"}},
    };
    int n = 0;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.options.join(' ').toStdString());
        // One file is named from the folder the command runs in.
        const QString name = QString("crawl%1.nqcrawl").arg(++n);
        const QString file = n == 2 ? name : dir.filePath(name);
        const QStringList keywords{"quarry", "aa"};
        const Outcome live = runCli(mode.options + QStringList{url("/index.htm")} + keywords);
        const Outcome saving =
            runCli(mode.options + QStringList{"--save=" + file, url("/index.htm")} + keywords, {},
                   dir.path());
        EXPECT_EQ(saving.exitCode, 0) << saving.err;
        EXPECT_NE(live.out.find("a.htm"), std::string::npos) << live.out;
        EXPECT_EQ(saving.out, live.out);
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name)));
        const std::size_t asked = server.requestCount();
        const Outcome again =
            runCli(mode.options + QStringList{"--from", file} + keywords, {}, dir.path());
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, live.out);
        EXPECT_EQ(again.err, live.err);
        EXPECT_EQ(server.requestCount(), asked) << "the saved crawl asked the server";
        // Other keywords need no new crawl.
        const Outcome otherLive =
            runCli(mode.options + QStringList{url("/index.htm")} + mode.keywords);
        const Outcome other =
            runCli(mode.options + QStringList{"--from=" + file} + mode.keywords, {}, dir.path());
        EXPECT_EQ(other.out, otherLive.out);
    }
}

// Files the crawl options cannot use are named, exit 3 and stay as they were.
TEST_F(Cli, CrawlFilesThatCannotBeUsedAreNamedAndLeftAlone)
{
    const QTemporaryDir dir;
    const QString saved = dir.filePath("saved.nqcrawl");
    ASSERT_EQ(runCli(search({"--save", saved})).exitCode, 0);
    QDir(dir.path()).mkdir("folder");
    QFile garbage(dir.filePath("garbage.nqcrawl"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a crawl at all, just words\n");
    garbage.close();
    const QString readOnly = dir.filePath("read-only.nqcrawl");
    ASSERT_TRUE(QFile::copy(saved, readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup));
    const struct
    {
        QStringList args;
        const char* says;
    } cases[] = {
        {search({"--save", saved}), "the file exists"},
        {{"--from", dir.filePath("folder"), "quarry"}, "is a folder"},
        {{"--from", dir.filePath("missing.nqcrawl"), "quarry"}, "no such file"},
        {{"--from", dir.filePath("garbage.nqcrawl"), "quarry"}, "not a Netquarry crawl file"},
        {search({"--compare", dir.filePath("garbage.nqcrawl")}), "not a Netquarry crawl file"},
        {{"--save", readOnly, "--update", "quarry"}, "the crawl file cannot be written"},
        {{"--save", dir.filePath("garbage.nqcrawl"), "--resume"}, "not a Netquarry crawl file"},
        {{"--save=" + dir.filePath("folder"), "--update"}, "is a folder"},
    };
    const QByteArray before = readAll(saved);
    const std::size_t asked = server.requestCount();
    // The command's working folder goes too, however it ends.
    const QTemporaryDir scratch;
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", scratch.path().toUtf8());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(QDir(scratch.path()).isEmpty()) << "a working folder is left behind";
    }
    if (tmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmp);
    EXPECT_EQ(readAll(saved), before);
    EXPECT_EQ(readAll(readOnly), before);
    EXPECT_EQ(readAll(dir.filePath("garbage.nqcrawl")), "not a crawl at all, just words\n");
    EXPECT_EQ(server.requestCount(), asked) << "a refused file is refused before any transfer";
}

// --compare prints only the pages whose hits changed, with both counts and
// a word, from a saved crawl or a live one.
TEST_F(Cli, ComparePrintsOnlyThePagesWhoseHitsChanged)
{
    const QTemporaryDir dir;
    const QString old = dir.filePath("old.nqcrawl");
    ASSERT_EQ(runCli(search({"--save", old})).exitCode, 0);
    server.serve("/index.htm", Reply::html("<a href=\"a.htm\">A</a> <a href=\"b.htm\">B</a> "
                                           "<a href=\"d.htm\">D</a> <a href=\"e.htm\">E</a>"));
    server.serve("/a.htm", Reply::html("quarry"));             // 4 hits, now 1
    server.serve("/b.htm", Reply::html("quarry quarry aaaa")); // 0, now 4
    server.serve("/d.htm", Reply::html("quarry"));             // new, 1
    server.serve("/e.htm", Reply::html("nothing"));            // new without hits
    const QString now = dir.filePath("new.nqcrawl");
    const Outcome live = runCli(search({"--save", now, "--compare", old, "-f", "csv"}));
    EXPECT_EQ(live.exitCode, 0) << live.err;
    const std::string expected = "address,old,new,change\r\n" + server.url("/a.htm") +
                                 ",4,1,fewer\r\n" + server.url("/b.htm") + ",0,4,more\r\n" +
                                 server.url("/d.htm") + ",,1,new\r\n\"" + server.url("/a,b.htm") +
                                 "\",1,,gone\r\n";
    EXPECT_EQ(live.out, expected);
    const Outcome again = runCli({"--from", now, "--compare", old, "-f", "csv", "quarry", "aa"});
    EXPECT_EQ(again.out, expected);
    const Outcome json = runCli({"--from", now, "--compare", old, "-f", "json", "quarry", "aa"});
    EXPECT_NE(json.out.find("{\"address\": \"" + server.url("/d.htm") +
                            "\", \"old\": null, \"new\": 1, \"change\": \"new\"}"),
              std::string::npos)
        << json.out;
    const Outcome table = runCli({"--from", now, "--compare=" + old, "quarry", "aa"});
    EXPECT_NE(table.out.find("fewer"), std::string::npos) << table.out;
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 5) << table.out;
}

namespace {

// What a crawl file holds, for comparing two: its pages by address (the
// fetch time aside) and its links. Transfers end in their own order, so a
// link on several pages is filed from any of them: links are compared by
// address and type.
struct KeptCrawl
{
    std::vector<std::string> pages;
    std::vector<std::string> links;

    bool operator==(const KeptCrawl&) const = default;
};

KeptCrawl readCrawl(const QString& path)
{
    StoreError error;
    const auto file = CrawlFile::Open(path.toStdString(), CrawlFile::Mode::Read, &error);
    EXPECT_TRUE(file) << error.Message();
    KeptCrawl kept;
    if (!file)
        return kept;
    std::vector<String> addresses;
    file->ForEachPage([&addresses](const PageRecord& page) { addresses.push_back(page.Address); });
    for (const String& address : addresses) {
        const auto page = file->Page(address);
        if (!page)
            continue;
        kept.pages.push_back(page->Address + " final=" + page->FinalAddress +
                             " level=" + std::to_string(page->Level) +
                             " status=" + std::to_string(page->Status) +
                             " failure=" + std::to_string(static_cast<int>(page->Failure.kind)) +
                             " type=" + page->ContentType + " gone=" + std::to_string(page->Gone) +
                             (page->HasBody ? " body=" + page->Body : String(" no body")));
    }
    std::sort(kept.pages.begin(), kept.pages.end());
    file->ForEachFound(
        [&kept](const FoundLink& link) { kept.links.push_back(link.Type + " " + link.Address); });
    std::sort(kept.links.begin(), kept.links.end());
    EXPECT_FALSE(file->Error()) << file->Error().Message();
    return kept;
}

// The rows of a run, in any order.
std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

void sqlOn(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toStdString().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The paths the server was asked for from request first on.
std::vector<std::string> askedSince(const LoopbackServer& server, std::size_t first)
{
    std::vector<std::string> targets;
    const auto requests = server.requests();
    for (std::size_t i = first; i < requests.size(); ++i)
        targets.push_back(requests[i].target);
    return targets;
}

// A site of three levels: the crawl fetches two, the search the third.
class CliResume : public ::testing::Test
{
protected:
    CliResume() : site(nqtest::GenerateSite({{1, 3, 6}, 600, 4, 0, 7}))
    {
        nqtest::ServeSite(server, site);
    }

    QStringList crawl(const QString& file, QStringList more = {}) const
    {
        return QStringList{"--save=" + file, "--depth=2", "--parallel=1"} + more +
               QStringList{QString::fromStdString(server.url("/index.htm")), "page", "level"};
    }
    // Every operand a keyword: the file has the address.
    static QStringList resume(const QString& file)
    {
        return {"--save=" + file, "--resume", "page", "level"};
    }

    nqtest::GeneratedSite site;
    LoopbackServer server;
    QTemporaryDir dir;
};

} // namespace

// A crawl stopped after any number of committed pages, resumed, leaves the
// file an uninterrupted crawl leaves, prints the same rows and fetches none
// of the pages the file held.
TEST_F(CliResume, ResumedFromAnyPointTheFileEqualsAnUninterruptedOne)
{
    const QString whole = dir.filePath("whole.nqcrawl");
    const Outcome uninterrupted = runCli(crawl(whole));
    ASSERT_EQ(uninterrupted.exitCode, 0) << uninterrupted.err;
    const KeptCrawl expected = readCrawl(whole);
    std::vector<std::string> wholeFetched = askedSince(server, 0);
    std::sort(wholeFetched.begin(), wholeFetched.end());
    ASSERT_EQ(expected.pages.size(), site.pages.size());
    for (const int kept : {0, 1, 2, 4, 7, 9, 10}) {
        SCOPED_TRACE("pages kept before the stop: " + std::to_string(kept));
        const QString part = dir.filePath(QString("part%1.nqcrawl").arg(kept));
        ASSERT_TRUE(QFile::copy(whole, part));
        // What a stop leaves: the first pages written, some of the links
        // found, no outcome.
        sqlOn(part, "DELETE FROM pages WHERE id > " + std::to_string(kept) +
                        "; DELETE FROM found WHERE seq > " + std::to_string(kept) +
                        "; DELETE FROM settings WHERE name = 'outcome';");
        std::vector<std::string> held;
        const std::size_t host = server.url("/").size() - 1; // the path's "/" on
        for (const std::string& page : readCrawl(part).pages)
            held.push_back(page.substr(host, page.find(' ') - host));
        ASSERT_EQ(held.size(), static_cast<std::size_t>(kept));
        const std::size_t asked = server.requestCount();
        const Outcome resumed = runCli(resume(part));
        EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
        EXPECT_EQ(sortedLines(resumed.out), sortedLines(uninterrupted.out));
        EXPECT_EQ(readCrawl(part), expected);
        // What the whole crawl asked for, but for the pages the file held.
        std::vector<std::string> fetched = askedSince(server, asked);
        std::sort(fetched.begin(), fetched.end());
        std::vector<std::string> expectedFetched;
        std::copy_if(wholeFetched.begin(), wholeFetched.end(), std::back_inserter(expectedFetched),
                     [&held](const std::string& path) {
                         return std::find(held.begin(), held.end(), path) == held.end();
                     });
        EXPECT_EQ(fetched, expectedFetched);
    }
}

// kill -9 in the middle of a --save: the file opens, and --resume finishes
// it as the crawl would have finished.
TEST_F(CliResume, AKilledSaveResumesToTheUninterruptedFile)
{
    const QString whole = dir.filePath("whole.nqcrawl");
    ASSERT_EQ(runCli(crawl(whole)).exitCode, 0);
    // A page at the second level that answers slowly holds the crawl there.
    const nqtest::SitePage& slow = site.pages[2];
    nqtest::Reply dripping = nqtest::Reply::html(slow.body);
    dripping.dripInterval = std::chrono::milliseconds(100);
    server.serve(slow.path, dripping);

    const QString killed = dir.filePath("killed.nqcrawl");
    // Only this run's requests: the uninterrupted run asked for the page too.
    const auto before = static_cast<std::ptrdiff_t>(server.requestCount());
    QProcess process;
    process.start(QStringLiteral(NQ_CLI), crawl(killed));
    ASSERT_TRUE(process.waitForStarted(30000));
    const auto askedFor = [this, before](const std::string& path) {
        const auto requests = server.requests();
        return std::any_of(requests.begin() + before, requests.end(),
                           [&path](const nqtest::Request& r) { return r.target == path; });
    };
    for (int i = 0; i < 600 && !askedFor(slow.path); ++i)
        process.waitForFinished(50);
    ASSERT_TRUE(askedFor(slow.path));
    // Past the writer's commit delay: the pages before it are in the file.
    process.waitForFinished(1000);
    ASSERT_EQ(process.state(), QProcess::Running) << "the crawl ended before the kill";
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(30000));
    server.serve(slow.path, nqtest::Reply::html(slow.body));

    const std::size_t kept = readCrawl(killed).pages.size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, site.pages.size());
    const Outcome resumed = runCli(resume(killed));
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(readCrawl(killed), readCrawl(whole));
}

// --update asks for each kept page only if it changed, searches the kept
// copy of those that did not, and marks gone the pages that are no more.
TEST_F(Cli, UpdateAsksOnlyForChangesAndMarksGonePages)
{
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    const auto tagged = [](std::string body, std::string name, std::string value) {
        Reply reply = Reply::html(std::move(body));
        reply.headers.emplace_back(std::move(name), std::move(value));
        return reply;
    };
    const std::string index = "<a href=\"a.htm\">A</a> <a href=\"b.htm\">B</a> "
                              "<a href=\"moved.htm\">M</a> <a href=\"lost.htm\">L</a>";
    server.serve("/index.htm", tagged(index, "ETag", "\"i1\""));
    server.serve("/a.htm", tagged("quarry aaaa <a href=\"deep.htm\">D</a>", "ETag", "\"a1\""));
    server.serve("/b.htm", tagged("aa <a href=\"old.htm\">O</a>", "Last-Modified", date));
    server.serve("/moved.htm", Reply::redirect(301, "/target.htm"));
    server.serve("/target.htm", Reply::html("quarry"));
    server.serve("/deep.htm", tagged("quarry deep", "ETag", "\"d1\""));
    server.serve("/old.htm", Reply::html("quarry old"));
    server.serve("/lost.htm", Reply::html("quarry lost"));
    const QTemporaryDir dir;
    const QString file = dir.filePath("site.nqcrawl");
    const QStringList keywords{"quarry", "aa"};
    ASSERT_EQ(
        runCli(QStringList{"--save", file, "--depth=2", url("/index.htm")} + keywords).exitCode, 0);
    {
        StoreError error;
        const auto saved = CrawlFile::Open(file.toStdString(), CrawlFile::Mode::Read, &error);
        ASSERT_TRUE(saved) << error.Message();
        // Where a redirect led is kept for a page of the crawl.
        EXPECT_EQ(saved->Page(server.url("/moved.htm"))->FinalAddress, server.url("/target.htm"));
        EXPECT_EQ(saved->Page(server.url("/a.htm"))->ETag, "\"a1\"");
    }

    Reply unchanged;
    unchanged.status = 304;
    unchanged.reason = "Not Modified";
    server.serve("/index.htm", unchanged);
    server.serve("/a.htm", unchanged);
    server.serve("/deep.htm", unchanged);
    server.serve("/b.htm", Reply::html("aa aa, the old page is unlinked"));
    Reply missing = Reply::html("gone");
    missing.status = 404;
    missing.reason = "Not Found";
    server.serve("/lost.htm", missing);
    const std::size_t asked = server.requestCount();
    const Outcome updated = runCli(QStringList{"--save", file, "--update"} + keywords);
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    std::map<std::string, std::pair<std::string, std::string>> sent;
    const auto requests = server.requests();
    for (std::size_t i = asked; i < requests.size(); ++i)
        sent[requests[i].target] = {requests[i].header("If-None-Match"),
                                    requests[i].header("If-Modified-Since")};
    EXPECT_EQ(sent["/index.htm"], std::make_pair(std::string("\"i1\""), std::string()));
    EXPECT_EQ(sent["/a.htm"], std::make_pair(std::string("\"a1\""), std::string()));
    EXPECT_EQ(sent["/deep.htm"], std::make_pair(std::string("\"d1\""), std::string()));
    EXPECT_EQ(sent["/b.htm"], std::make_pair(std::string(), date));
    EXPECT_EQ(sent["/target.htm"], std::make_pair(std::string(), std::string()));
    EXPECT_FALSE(sent.contains("/old.htm")) << "a page linked no more was fetched";

    // The kept copies are searched: a.htm still has its four hits.
    std::vector<std::string> statuses;
    const Rows rows =
        parseTable(updated.out, {"Address", "Hits", "quarry", "aa", "Status"}, &statuses);
    const Rows expectedRows = {{server.url("/index.htm"), 0}, {server.url("/a.htm"), 3},
                               {server.url("/b.htm"), 2},     {server.url("/moved.htm"), 1},
                               {server.url("/lost.htm"), -1}, {server.url("/deep.htm"), 1}};
    EXPECT_EQ(rows, expectedRows) << updated.out;
    EXPECT_EQ(statuses, (std::vector<std::string>{"not-modified", "not-modified", "ok", "ok", "404",
                                                  "not-modified"}));
    EXPECT_NE(updated.err.find("(4 with hits, 3 not-modified)"), std::string::npos) << updated.err;

    StoreError error;
    const auto saved = CrawlFile::Open(file.toStdString(), CrawlFile::Mode::Read, &error);
    ASSERT_TRUE(saved) << error.Message();
    for (const char* path : {"/old.htm", "/lost.htm"}) {
        SCOPED_TRACE(path);
        const auto page = saved->Page(server.url(path));
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->Gone);
        EXPECT_TRUE(page->HasBody) << "a gone page keeps its body";
    }
    for (const char* path : {"/a.htm", "/b.htm", "/deep.htm"}) {
        SCOPED_TRACE(path);
        const auto page = saved->Page(server.url(path));
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->Gone);
    }
    EXPECT_EQ(saved->Page(server.url("/a.htm"))->Body, "quarry aaaa <a href=\"deep.htm\">D</a>");
    EXPECT_EQ(saved->Page(server.url("/b.htm"))->Body, "aa aa, the old page is unlinked");
}

namespace {

// The value of one parameter of a Digest authorization header.
std::string digestParameter(const std::string& header, const std::string& name)
{
    const auto at = header.find(name + "=\"");
    if (at == std::string::npos)
        return std::string();
    const auto from = at + name.size() + 2;
    return header.substr(from, header.find('"', from) - from);
}

std::string md5(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// Whether a request carries alice's password, by the scheme asked for.
bool authorized(const nqtest::Request& request, bool digest)
{
    const std::string given = request.header("Authorization");
    if (!digest)
        return given == "Basic " + QByteArray("alice:s3cr3t").toBase64().toStdString();
    if (given.rfind("Digest ", 0) != 0 || digestParameter(given, "username") != "alice")
        return false;
    const std::string expected = md5(md5("alice:members:s3cr3t") + ":n0nce:" +
                                     md5(request.method + ":" + digestParameter(given, "uri")));
    return digestParameter(given, "response") == expected;
}

} // namespace

// The members' site on one port asks for alice's password; a second server
// on another port (once by the same address, once as "localhost") must see
// none of what only the site may see, and no output may show it.
TEST(CliAccess, CredentialsHeadersAndCookiesGoToTheStartHostAlone)
{
    LoopbackServer site;
    LoopbackServer other;
    const std::string away = "http://localhost:" + std::to_string(other.port()) + "/moved.htm";
    site.serve("/index.htm",
               Reply::html("<a href=\"a.htm\">A</a> <a href=\"" + other.url("/other.htm") +
                           "\">O</a> <a href=\"away.htm\">W</a> <a href=\"http://bob:linkpw@"
                           "127.0.0.1:" +
                           std::to_string(other.port()) + "/file.pdf\">F</a>"));
    site.serve("/a.htm", Reply::html("quarry"));
    site.serve("/away.htm", Reply::redirect(302, away));
    other.serve("/other.htm", Reply::html("other"));
    other.serve("/moved.htm", Reply::html("moved"));

    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString cookies = home.filePath("cookies.txt");
    {
        QFile file(cookies);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Netscape HTTP Cookie File\n"
                   "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tc00kie\n"
                   "this line is no cookie\n"
                   "example.net\tFALSE\t/\tFALSE\t0\tfar\tnever\n");
    }
    const QString address = QString::fromStdString(site.url("/index.htm"));
    const QString withPassword = QString::fromStdString(
        "http://alice:s3cr3t@127.0.0.1:" + std::to_string(site.port()) + "/index.htm");
    const struct
    {
        const char* name;
        QStringList args;
        bool digest = false;
        const char* netrc = nullptr;
        const char* typed = nullptr; // what --ask-password reads
    } cases[] = {
        {"user and password", {"--user=alice", "--password=s3cr3t", address}},
        {"in the address", {"--format=csv", withPassword}},
        {"digest", {"--format=json", "--user", "alice", "--password", "s3cr3t", address}, true},
        {"netrc",
         {"--format=json-rows", address},
         false,
         "machine 127.0.0.1 login alice password s3cr3t\n"},
        {"asked", {"--user=alice", "--ask-password", address}, true, nullptr, "s3cr3t\n"},
    };
    std::size_t siteSeen = 0;
    std::size_t otherSeen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.setGate([digest = c.digest](const nqtest::Request& request) -> std::optional<Reply> {
            if (authorized(request, digest))
                return std::nullopt;
            Reply refused = Reply::html("members only");
            refused.status = 401;
            refused.reason = "Unauthorized";
            refused.headers.emplace_back("WWW-Authenticate",
                                         digest ? "Digest realm=\"members\", nonce=\"n0nce\""
                                                : "Basic realm=\"members\"");
            return refused;
        });
        QFile::remove(home.filePath(".netrc"));
        if (c.netrc) {
            QFile file(home.filePath(".netrc"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.netrc);
        }
        const QTemporaryDir report;
        ASSERT_TRUE(report.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        process.setProcessEnvironment(environment);
        // No terminal: --ask-password reads standard input.
        process.setChildProcessModifier([] { setsid(); });
        process.start(QStringLiteral(NQ_CLI),
                      QStringList{"--depth=2", "--span-hosts", "-U", "Probe/2",
                                  "--header=X-Token: tok3n", "--load-cookies=" + cookies, "-o",
                                  report.path()} +
                          c.args + QStringList{"quarry"});
        ASSERT_TRUE(process.waitForStarted(30000));
        if (c.typed)
            process.write(c.typed);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(30000));
        const std::string out = process.readAllStandardOutput().toStdString();
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 0) << err;

        // The site's pages were let in.
        std::size_t pagesIn = 0;
        const auto requests = site.requests();
        for (std::size_t i = siteSeen; i < requests.size(); ++i) {
            const nqtest::Request& request = requests[i];
            if (request.target != "/a.htm" || !authorized(request, c.digest))
                continue;
            ++pagesIn;
            EXPECT_EQ(request.header("X-Token"), "tok3n");
            EXPECT_EQ(request.header("Cookie"), "session=c00kie");
        }
        EXPECT_EQ(pagesIn, 1u);
        siteSeen = requests.size();
        EXPECT_NE(out.find("/a.htm"), std::string::npos) << out;
        EXPECT_EQ(out.find("401"), std::string::npos) << out;
        EXPECT_NE(err.find("line 3 skipped"), std::string::npos) << err;

        // The other host was crawled, and saw nothing of the site's.
        std::size_t seen = 0;
        const auto elsewhere = other.requests();
        for (std::size_t i = otherSeen; i < elsewhere.size(); ++i) {
            const nqtest::Request& request = elsewhere[i];
            SCOPED_TRACE(request.target);
            ++seen;
            EXPECT_EQ(request.header("Authorization"), "");
            EXPECT_EQ(request.header("X-Token"), "");
            // The agent text is no secret: every host is told it.
            EXPECT_EQ(request.header("User-Agent"), "Probe/2");
            if (request.header("Host").rfind("localhost", 0) == 0) {
                EXPECT_EQ(request.header("Cookie"), "");
            }
        }
        EXPECT_GE(seen, 2u);
        otherSeen = elsewhere.size();

        // No output shows a secret; a link's password is shown as ***.
        std::string everything = out + err;
        for (const char* name : {"results.htm", "pagelist.htm", "links.htm"})
            everything += readAll(QDir(report.path()).filePath(name)).toStdString();
        for (const char* secret : {"s3cr3t", "linkpw", "tok3n", "c00kie"})
            EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
        EXPECT_TRUE(readAll(QDir(report.path()).filePath("links.htm")).contains("bob:***@"));
    }
}
