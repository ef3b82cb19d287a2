// The collections tree over a real store: the default tree, whole-tree
// saves and the quick save's search for its folder.
#include "services/library/collection_service.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using testsupport::readFile;
using testsupport::writeFile;

// Each test gets a fresh temporary directory. The members are built in declaration order, so the
// store exists before the service that uses it, and the store starts empty.
struct CollectionFixture : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    CollectionService collections{store};

    std::string file() const { return dir / "collections.json"; }

    // Reads the file directly rather than through the service. A missing file is parsed as "null".
    std::vector<CollectionNode> stored() {
        std::vector<CollectionNode> tree;
        EXPECT_TRUE(json::fromJson(readFile(file()).value_or("null"), tree).ok());
        return tree;
    }
};

// Returns 0 when stat fails. The tests compare the inode before and after a call and treat an
// unchanged inode as meaning the file was not written.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sets the name equal to the id and both times to 100, so a node the service touched (updatedAt
// changed) can be told from one it left alone. The children key is left out when there are none.
std::string folder(const std::string& id, const std::string& children = "") {
    return R"({"id":")" + id + R"(","name":")" + id + R"(","type":"folder",)" +
           (children.empty() ? "" : R"("children":[)" + children + "],") + R"("createdAt":100,"updatedAt":100})";
}

std::string requestNode(const std::string& id) {
    return R"({"id":")" + id + R"(","name":")" + id +
           R"(","type":"request","request":{"path":"","config":{"headers":null,"parameters":null,"payload":null},)"
           R"("systemConfig":{"appID":"","apiKey":"","apiSecret":""}},"createdAt":100,"updatedAt":100})";
}

CollectionRequestPayload payload(const std::string& name) {
    CollectionRequestPayload p;
    p.name = name;
    p.path = "ws://h/v2.1/nevo/ws";
    p.systemConfig = {"app", "key", "secret"};
    return p;
}

// On an empty store, the first load writes two roots whose createdAt and updatedAt share one
// second. They are printed with two-space indentation and no children key, and the file gets mode
// 0600.
TEST_F(CollectionFixture, FirstLoadWritesTheDefaultTree) {
    const auto before = nowSeconds();
    auto tree = collections.LoadCollections();
    ASSERT_TRUE(tree.ok()) << tree.error().text();
    ASSERT_EQ(tree->size(), 2u);
    const auto t = (*tree)[0].createdAt;
    EXPECT_GE(t, before);
    const std::string ts = std::to_string(t);
    EXPECT_EQ(readFile(file()),
              "[\n"
              "  {\n"
              "    \"id\": \"personal-root\",\n"
              "    \"name\": \"Personal\",\n"
              "    \"type\": \"folder\",\n"
              "    \"createdAt\": " +
                  ts +
                  ",\n"
                  "    \"updatedAt\": " +
                  ts +
                  "\n"
                  "  },\n"
                  "  {\n"
                  "    \"id\": \"shared-root\",\n"
                  "    \"name\": \"Shared\",\n"
                  "    \"type\": \"folder\",\n"
                  "    \"createdAt\": " +
                  ts +
                  ",\n"
                  "    \"updatedAt\": " +
                  ts +
                  "\n"
                  "  }\n"
                  "]");
    EXPECT_EQ(testsupport::modeOf(file()), 0600);
    // A stored tree is returned as it is, without another write.
    const auto inode = inodeOf(file());
    auto again = collections.LoadCollections();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(json::toJson(*again), json::toJson(*tree));
    EXPECT_EQ(inodeOf(file()), inode);
}

// A stored null and an empty array are both replaced by the two default roots, which are also
// written back to the file.
TEST_F(CollectionFixture, AStoredNullOrEmptyTreeIsReplacedByTheDefault) {
    for (const std::string text : {"null", "[]"}) {
        writeFile(file(), text);
        auto tree = collections.LoadCollections();
        ASSERT_TRUE(tree.ok());
        ASSERT_EQ(tree->size(), 2u);
        EXPECT_EQ(stored().size(), 2u) << text;
    }
}

// Any vector is stored without checks. Nullopt is refused and the file is not rewritten. An empty
// vector is replaced by the default roots.
TEST_F(CollectionFixture, WholeTreeSaves) {
    std::vector<CollectionNode> mine(1);
    mine[0].id = "x";
    mine[0].type = "anything";  // no checks of types or structure
    ASSERT_TRUE(collections.SaveCollections(mine).ok());
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].type, "anything");

    const auto inode = inodeOf(file());
    EXPECT_EQ(collections.SaveCollections(std::nullopt).error().text(), "集合树不能为空");
    EXPECT_EQ(inodeOf(file()), inode);

    ASSERT_TRUE(collections.SaveCollections(std::vector<CollectionNode>{}).ok());
    auto tree = stored();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].id, "personal-root");
    EXPECT_EQ(tree[1].id, "shared-root");
}

// The new node goes to the end of the named folder's children, and only that folder's updatedAt
// changes; the other root and the existing child keep 100. The new id is 19 characters long, and
// the stored node equals the one returned.
TEST_F(CollectionFixture, QuickSaveAppendsToTheFolderAndTouchesOnlyIt) {
    writeFile(file(),
              "[" + folder("personal-root", requestNode("r1")) + "," + folder("shared-root", requestNode("r2")) + "]");
    const auto before = nowSeconds();
    auto node = collections.QuickSaveRequest("shared-root", payload("mine"));
    ASSERT_TRUE(node.ok()) << node.error().text();
    EXPECT_EQ(node->name, "mine");
    EXPECT_EQ(node->type, "request");
    EXPECT_EQ(node->id.size(), 19u);
    ASSERT_TRUE(node->request.has_value());
    EXPECT_EQ(node->request->path, "ws://h/v2.1/nevo/ws");
    EXPECT_EQ(node->request->systemConfig.apiSecret, "secret");

    auto tree = stored();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].updatedAt, 100);
    EXPECT_EQ(tree[0].children.size(), 1u);
    EXPECT_GE(tree[1].updatedAt, before);
    EXPECT_EQ(tree[1].createdAt, 100);
    ASSERT_EQ(tree[1].children.size(), 2u);
    EXPECT_EQ(tree[1].children[0].id, "r2");
    EXPECT_EQ(tree[1].children[0].updatedAt, 100);
    EXPECT_EQ(json::toJson(tree[1].children[1]), json::toJson(*node));
}

// An empty parent id means the first root. An empty name is stored as the untitled-request name.
TEST_F(CollectionFixture, QuickSaveWithoutAParentUsesTheFirstRootAndNamesUntitledRequests) {
    auto node = collections.QuickSaveRequest("", payload(""));
    ASSERT_TRUE(node.ok()) << node.error().text();
    EXPECT_EQ(node->name, "未命名请求");
    auto tree = stored();
    ASSERT_EQ(tree.size(), 2u);
    ASSERT_EQ(tree[0].children.size(), 1u);
    EXPECT_EQ(tree[0].children[0].name, "未命名请求");
    EXPECT_TRUE(tree[1].children.empty());
}

// The search is depth first, and the first node whose id matches exactly is used, even a request,
// which is then refused. With no parent given, the first root must be a folder. Every refused case
// leaves the file's inode unchanged.
TEST_F(CollectionFixture, QuickSaveFindsItsFolderDepthFirst) {
    struct Case {
        const char* what;
        std::string tree;
        std::string parent;
        std::string error;              // empty: success
        std::vector<int> pathToFolder;  // child indexes from the roots to the folder that got the node
    };
    const std::vector<Case> cases = {
        {"three levels deep", "[" + folder("a", folder("b", folder("c"))) + "]", "c", "", {0, 0, 0}},
        {"duplicate ids: the first met depth first",
         "[" + folder("top", folder("dup")) + "," + folder("dup") + "]",
         "dup",
         "",
         {0, 0}},
        {"duplicate ids: a request node met first",
         "[" + requestNode("dup") + "," + folder("dup") + "]",
         "dup",
         "只能添加到文件夹中",
         {}},
        {"into a request node", "[" + folder("a", requestNode("r")) + "]", "r", "只能添加到文件夹中", {}},
        {"unknown parent", "[" + folder("a") + "]", "zzz", "父文件夹不存在", {}},
        {"ids compare exactly", "[" + folder("Shared") + "]", "shared", "父文件夹不存在", {}},
        {"no parent, first root a request", "[" + requestNode("r") + "," + folder("b") + "]", "", "默认集合不存在", {}},
    };
    for (const auto& c : cases) {
        writeFile(file(), c.tree);
        const auto inode = inodeOf(file());
        auto node = collections.QuickSaveRequest(c.parent, payload("n"));
        if (!c.error.empty()) {
            ASSERT_FALSE(node.ok()) << c.what;
            EXPECT_EQ(node.error().text(), c.error) << c.what;
            EXPECT_EQ(inodeOf(file()), inode) << c.what;
            continue;
        }
        ASSERT_TRUE(node.ok()) << c.what << ": " << node.error().text();
        auto tree = stored();
        // Follows the child indexes from the roots down to the folder that should have gained the
        // new node as its last child. In the duplicate-id case, {0, 0} is the "dup" inside "top",
        // not the second root.
        std::vector<CollectionNode>* level = &tree;
        CollectionNode* target = nullptr;
        for (int i : c.pathToFolder) {
            target = &(*level)[static_cast<std::size_t>(i)];
            level = &target->children;
        }
        ASSERT_NE(target, nullptr);
        ASSERT_FALSE(target->children.empty()) << c.what;
        EXPECT_EQ(target->children.back().id, node->id) << c.what;
    }
}

TEST_F(CollectionFixture, ChildrenOfARequestNodeAreNotSearched) {
    // A request node never has children through the page; if a hand-edited
    // file gives it some, they are not folders of the tree.
    const std::string odd = R"([{"id":"r","name":"r","type":"request","children":[)" + folder("hidden") +
                            R"(],"createdAt":1,"updatedAt":1}])";
    writeFile(file(), odd);
    // The search does not descend into a request node, so "hidden" is reported as a missing
    // parent.
    EXPECT_EQ(collections.QuickSaveRequest("hidden", payload("n")).error().text(), "父文件夹不存在");
}

// A file that fails to parse makes both load and quick save fail with the same message. The file
// is left as it was and is not replaced by the default tree.
TEST_F(CollectionFixture, AnUnreadableFileFailsEveryOperation) {
    writeFile(file(), "[{");
    auto load = collections.LoadCollections();
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(collections.QuickSaveRequest("", payload("n")).error().text(), load.error().text());
    EXPECT_EQ(readFile(file()), "[{");
}

}  // namespace
