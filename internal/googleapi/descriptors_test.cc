#include "internal/googleapi/descriptors_gen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantor::googleapi {
namespace {

std::vector<std::string> strings(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

TEST(MethodDescriptors, BundleUploadCarriesItsUploadPaths) {
  const MethodDescriptor* m = FindMethod("androidpublisher.edits.bundles.upload");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->API, "androidpublisher");
  EXPECT_EQ(m->Version, "v3");
  EXPECT_EQ(m->HTTPMethod, "POST");
  EXPECT_EQ(m->RootURL, "https://androidpublisher.googleapis.com/");
  EXPECT_EQ(m->ServicePath, "");
  EXPECT_EQ(m->Path, "androidpublisher/v3/applications/{packageName}/edits/{editId}/bundles");
  EXPECT_EQ(strings(m->ParameterOrder), (std::vector<std::string>{"packageName", "editId"}));
  EXPECT_TRUE(m->SupportsMediaUpload);
  EXPECT_EQ(m->SimpleUploadPath, "/upload/androidpublisher/v3/applications/{packageName}/edits/{editId}/bundles");
  EXPECT_EQ(m->ResumableUploadPath,
            "/resumable/upload/androidpublisher/v3/applications/{packageName}/edits/{editId}/bundles");
  EXPECT_EQ(m->MaxUploadSize, "53687091200");
  EXPECT_FALSE(m->SupportsMediaDownload);
  EXPECT_EQ(m->RequestType, "");
  EXPECT_EQ(m->ResponseType, "Bundle");
  EXPECT_EQ(strings(m->Scopes), std::vector<std::string>{"https://www.googleapis.com/auth/androidpublisher"});
  const ParamDescriptor* ack = m->FindParam("ackBundleInstallationWarning");
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->Location, ParamLocation::kQuery);
  EXPECT_EQ(ack->Type, "boolean");
  EXPECT_FALSE(ack->Required);
  const ParamDescriptor* edit = m->FindParam("editId");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Location, ParamLocation::kPath);
  EXPECT_TRUE(edit->Required);
}

TEST(MethodDescriptors, SimpleOnlyUploadAndReservedExpansion) {
  // Only the simple protocol: the resumable path stays empty.
  const MethodDescriptor* up = FindMethod("checks.media.upload");
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->SupportsMediaUpload);
  EXPECT_EQ(up->SimpleUploadPath, "/upload/v1alpha/{+parent}/reports:analyzeUpload");
  EXPECT_EQ(up->ResumableUploadPath, "");

  const MethodDescriptor* q = FindMethod("playdeveloperreporting.vitals.crashrate.query");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->HTTPMethod, "POST");
  EXPECT_EQ(q->RootURL, "https://playdeveloperreporting.googleapis.com/");
  EXPECT_EQ(q->Path, "v1beta1/{+name}:query");
  EXPECT_EQ(q->RequestType, "GooglePlayDeveloperReportingV1beta1QueryCrashRateMetricSetRequest");
  EXPECT_EQ(q->ResponseType, "GooglePlayDeveloperReportingV1beta1QueryCrashRateMetricSetResponse");
  EXPECT_FALSE(q->SupportsMediaUpload);
  EXPECT_EQ(q->SimpleUploadPath, "");

  const MethodDescriptor* check = FindMethod("androiddeveloperidstatus.packages.packageRegistrationStatus.check");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->HTTPMethod, "GET");
  EXPECT_EQ(check->Path, "v1/{+name}:check");
  EXPECT_EQ(check->ResponseType, "PackageRegistrationStatus");
  EXPECT_TRUE(check->Scopes.empty());
  ASSERT_NE(check->FindParam("certificateFingerprint"), nullptr);
  EXPECT_EQ(check->FindParam("certificateFingerprint")->Location, ParamLocation::kQuery);
}

TEST(MethodDescriptors, StorageObjectsListQueryParameters) {
  const MethodDescriptor* m = FindMethod("storage.objects.list");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->HTTPMethod, "GET");
  EXPECT_EQ(m->RootURL, "https://storage.googleapis.com/");
  EXPECT_EQ(m->ServicePath, "storage/v1/");
  EXPECT_EQ(m->Path, "b/{bucket}/o");
  EXPECT_EQ(m->ResponseType, "Objects");
  EXPECT_EQ(m->Scopes.size(), 5u);
  std::vector<std::string> query;
  for (const auto& p : m->Parameters)
    if (p.Location == ParamLocation::kQuery) query.emplace_back(p.Name);
  EXPECT_EQ(query, (std::vector<std::string>{"delimiter", "endOffset", "includeTrailingDelimiter", "maxResults",
                                             "pageToken", "prefix", "projection", "startOffset", "userProject",
                                             "versions", "matchGlob", "filter", "softDeleted",
                                             "includeFoldersAsPrefixes"}));
  const ParamDescriptor* max = m->FindParam("maxResults");
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->Type, "integer");
  EXPECT_EQ(max->Format, "uint32");
  EXPECT_EQ(m->FindParam("versions")->Type, "boolean");
  EXPECT_TRUE(m->FindParam("bucket")->Required);
  EXPECT_EQ(m->FindParam("nope"), nullptr);

  const MethodDescriptor* get = FindMethod("storage.objects.get");
  ASSERT_NE(get, nullptr);
  EXPECT_TRUE(get->SupportsMediaDownload);
  const MethodDescriptor* perms = FindMethod("storage.buckets.testIamPermissions");
  ASSERT_NE(perms, nullptr);
  ASSERT_NE(perms->FindParam("permissions"), nullptr);
  EXPECT_TRUE(perms->FindParam("permissions")->Repeated);
  EXPECT_TRUE(perms->FindParam("permissions")->Required);
}

TEST(MethodDescriptors, LookupIsExact) {
  EXPECT_EQ(FindMethod(""), nullptr);
  EXPECT_EQ(FindMethod("androidpublisher.edits.tracks"), nullptr);
  EXPECT_EQ(FindMethod("androidpublisher.edits.tracks.list "), nullptr);
  EXPECT_EQ(FindMethod("ANDROIDPUBLISHER.edits.tracks.list"), nullptr);
  EXPECT_EQ(FindMethod("zzz"), nullptr);
  ASSERT_NE(FindMethod("gamesConfiguration.achievementConfigurations.delete"), nullptr);
}

TEST(MethodDescriptors, TableIsConsistent) {
  auto all = AllMethods();
  // 287 methods from the eight discovery documents plus the Developer ID Status method.
  EXPECT_EQ(all.size(), 288u);
  std::set<std::string> apis;
  for (size_t i = 0; i < all.size(); ++i) {
    const MethodDescriptor& m = all[i];
    SCOPED_TRACE(std::string(m.ID));
    apis.emplace(m.API);
    if (i > 0) {
      EXPECT_LT(all[i - 1].ID, m.ID);
    }
    EXPECT_EQ(FindMethod(m.ID), &m);
    EXPECT_TRUE(m.ID.starts_with(std::string(m.API) + "."));
    for (std::string_view name : m.ParameterOrder) EXPECT_NE(m.FindParam(name), nullptr) << name;
    // Every {name} or {+name} of the path is a required path parameter.
    for (size_t at = m.Path.find('{'); at != std::string_view::npos; at = m.Path.find('{', at + 1)) {
      size_t end = m.Path.find('}', at);
      ASSERT_NE(end, std::string_view::npos);
      std::string_view name = m.Path.substr(at + 1, end - at - 1);
      if (name.starts_with("+")) name.remove_prefix(1);
      const ParamDescriptor* p = m.FindParam(name);
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(p->Location, ParamLocation::kPath);
      EXPECT_TRUE(p->Required);
    }
    EXPECT_EQ(m.SupportsMediaUpload, !m.SimpleUploadPath.empty() || !m.ResumableUploadPath.empty());
  }
  EXPECT_EQ(apis, (std::set<std::string>{"androiddeveloperidstatus", "androidpublisher", "checks", "gamesConfiguration",
                                         "gamesManagement", "playcustomapp", "playdeveloperreporting", "playintegrity",
                                         "storage"}));
}

}  // namespace
}  // namespace vantor::googleapi
