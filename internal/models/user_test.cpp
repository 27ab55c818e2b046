/*
 * Checks the way from form to hashed user and from user to outward JSON, together with the wiping
 * of secret text. The hashing tests run real Argon2id and verify the results with libsodium, since
 * a random salt rules out comparing with a fixed hash. The view tests build their users with
 * StoredUser and Cluster, which also fill fields that must not show up in the JSON.
 */
#include "internal/models/user.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace models {
namespace {

// Tied to kHashOpsLimit and kHashMemoryLimit in user.cpp: m counts KiB, so 19 MiB reads 19456.
// Changing either limit means changing this text.
constexpr std::string_view kHashPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";

// The hash text carries its own salt and cost parameters, so verifying needs nothing but the text
// and the password.
bool Verifies(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

struct ToUserCase {
  std::string name;
  std::string username;
  std::string password;
};

TEST(ToUserTest, CopiesTheUsernameAndHashesThePassword) {
  const ToUserCase cases[] = {
      {"ordinary", "ann", "correct horse battery staple"},
      {"empty texts", "", ""},
      {"non-ascii and nul", "j\xC3\xB6rg", std::string("p\0w\xE2\x82\xAC", 6)},
  };
  for (const auto& c : cases) {
    CreateUserForm form{.Username = c.username, .Password = SecretText(c.password)};
    auto user = form.ToUser();
    ASSERT_TRUE(user.has_value()) << c.name << ": " << user.error().Text();
    EXPECT_EQ(user->Username, c.username) << c.name;
    EXPECT_TRUE(user->Password.starts_with(kHashPrefix)) << c.name << ": " << user->Password;
    EXPECT_TRUE(Verifies(user->Password, c.password)) << c.name;
    // One extra character must be refused. For the empty password this tries "x", and for the one
    // with a NUL it shows that the bytes after the NUL are not simply ignored along with the
    // suffix.
    EXPECT_FALSE(Verifies(user->Password, c.password + "x")) << c.name;
    EXPECT_EQ(user->ID, 0u) << c.name;
    EXPECT_FALSE(IsSet(user->CreatedAt)) << c.name;
    EXPECT_FALSE(IsSet(user->UpdatedAt)) << c.name;
    EXPECT_FALSE(user->DeletedAt.has_value()) << c.name;
    EXPECT_TRUE(user->Clusters.empty()) << c.name;
    EXPECT_FALSE(user->RawKubeConfig.has_value()) << c.name;
    EXPECT_TRUE(form.Password.empty()) << c.name << ": the plain password must be wiped";
  }
}

// Equal passwords must give different hash texts that both verify, which holds only if each call
// draws a salt of its own.
TEST(ToUserTest, SaltsEachHash) {
  CreateUserForm first{.Username = "ann", .Password = SecretText("same password")};
  CreateUserForm second{.Username = "ann", .Password = SecretText("same password")};
  auto a = first.ToUser();
  auto b = second.ToUser();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->Password, b->Password);
  EXPECT_NE(a->Password, "same password");
  EXPECT_TRUE(Verifies(a->Password, "same password"));
  EXPECT_TRUE(Verifies(b->Password, "same password"));
}

TEST(CreateUserFormTest, DecodesFromJSON) {
  CreateUserForm form;
  auto fields = form.JSONFields();
  platform::json::Decoder decoder(fields);
  // The key matches in spite of its upper case, and the unknown key "x" is passed over together
  // with its array value.
  ASSERT_EQ(decoder.Feed(R"({"USERNAME": "ann", "password": "pw", "x": [1]})"),
            platform::json::Decoder::Progress::kComplete);
  EXPECT_EQ(form.Username, "ann");
  EXPECT_EQ(form.Password.View(), "pw");
}

TEST(SecretTextTest, WipeZeroesTheBuffer) {
  for (size_t length : {5, 100}) {  // inside the object and on the heap
    SecretText secret(std::string(length, 's'));
    // Wipe empties the string without giving up its buffer, so this pointer can still be read
    // afterwards. It has to be taken before the wipe, while the view covers the text.
    const char* buffer = secret.View().data();
    secret.Wipe();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(buffer, length), std::string(length, '\0')) << length;
  }
}

// The ID 40 and the UserID 7 are set so that either one leaking into the outward view would change
// the expected JSON.
ClusterConfig Cluster(std::string name) {
  ClusterConfig cluster;
  cluster.ID = 40;
  cluster.UserID = 7;
  cluster.Name = name;
  cluster.Server = "https://" + name + ".example:6443";
  cluster.Context = name + "-ctx";
  cluster.User = name + "-admin";
  return cluster;
}

User StoredUser() {
  User user;
  user.ID = 7;
  user.CreatedAt = Timestamp(std::chrono::seconds(1700000000));
  user.UpdatedAt = user.CreatedAt;
  user.Username = "ann";
  // A non-empty hash, so that the exact JSON comparison would notice a password in the output.
  user.Password = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
  return user;
}

struct ViewCase {
  std::string name;
  User user;
  std::string json;
};

TEST(UserExternalTest, ShowsTheUserWithoutPasswordOrTimes) {
  User withClusters = StoredUser();
  // Deliberately not in alphabetical order: a view that sorted the clusters would fail.
  withClusters.Clusters = {Cluster("b"), Cluster("a"), Cluster("c")};
  withClusters.RawKubeConfig = "apiVersion: v1\n";
  User emptyKubeConfig = StoredUser();
  emptyKubeConfig.RawKubeConfig = "";
  User invalidKubeConfig = StoredUser();
  invalidKubeConfig.RawKubeConfig = "k\xFFv\"";
  const ViewCase cases[] = {
      {"no clusters, no kubeconfig", StoredUser(),
       R"({"id":7,"username":"ann","clusters":[],"rawKubeConfig":""})"},
      {"empty kubeconfig", emptyKubeConfig,
       R"({"id":7,"username":"ann","clusters":[],"rawKubeConfig":""})"},
      {"three clusters in order", withClusters,
       R"({"id":7,"username":"ann","clusters":[)"
       R"({"name":"b","server":"https://b.example:6443","context":"b-ctx","user":"b-admin"},)"
       R"({"name":"a","server":"https://a.example:6443","context":"a-ctx","user":"a-admin"},)"
       R"({"name":"c","server":"https://c.example:6443","context":"c-ctx","user":"c-admin"}],)"
       R"("rawKubeConfig":"apiVersion: v1\n"})"},
      {"invalid utf-8 made valid", invalidKubeConfig,
       R"({"id":7,"username":"ann","clusters":[],"rawKubeConfig":"k\ufffdv\""})"},
  };
  for (const auto& c : cases) {
    std::string json;
    c.user.Externalize().AppendJSON(json);
    EXPECT_EQ(json, c.json) << c.name;
  }
}

TEST(UserExternalTest, CopiesTheFields) {
  User user = StoredUser();
  user.Clusters = {Cluster("a")};
  // Externalize keeps the bytes as they are, a leading NUL included; texts are made valid only
  // when AppendJSON writes them. The length 2 is needed because the literal starts with a NUL.
  user.RawKubeConfig = std::string("\x00\x01", 2);
  UserExternal view = user.Externalize();
  EXPECT_EQ(view.ID, 7u);
  EXPECT_EQ(view.Username, "ann");
  ASSERT_EQ(view.Clusters.size(), 1u);
  EXPECT_EQ(view.Clusters[0].Name, "a");
  EXPECT_EQ(view.Clusters[0].User, "a-admin");
  EXPECT_EQ(view.RawKubeConfig, std::string("\x00\x01", 2));
}

}  // namespace
}  // namespace models
