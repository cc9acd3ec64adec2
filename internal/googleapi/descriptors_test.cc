#include "internal/googleapi/descriptors_gen.h"

#include "internal/apischema/index.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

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

TEST(MethodDescriptors, AndroidPublisherSupplementMethods) {
  // The methods the androidpublisher discovery document lacks, merged in from its supplement.
  struct Case {
    std::string id, http, path;
    std::vector<std::string> order;
    std::string upload, request, response;
  };
  const std::string v3 = "androidpublisher/v3/";
  const std::string store_app = "appstore/{appStorePackageName}/apps/{packageName}";
  const std::vector<std::string> store_and_app = {"appStorePackageName", "packageName"};
  const std::vector<Case> cases = {
      {"androidpublisher.appsigning.enrollapp",
       "POST",
       v3 + "applications/{name}/appSigning:enrollApp",
       {"name"},
       "",
       "EnrollAppRequest",
       "EnrollAppResponse"},
      {"androidpublisher.appsigning.rotateappsigningkey",
       "POST",
       v3 + "applications/{name}/appSigning:rotateAppSigningKey",
       {"name"},
       "",
       "RotateAppSigningKeyRequest",
       "RotateAppSigningKeyResponse"},
      {"androidpublisher.appstoreappsreview.createappstorehostedapp",
       "POST",
       v3 + "appstore/{appStorePackageName}/apps:create",
       {"appStorePackageName"},
       "",
       "CreateAppStoreHostedAppRequest",
       "CreateAppStoreHostedAppResponse"},
      {"androidpublisher.appstoreappsreview.updateappstorehostedapp",
       "POST",
       v3 + "appstore/{appStorePackageName}/apps:update",
       {"appStorePackageName"},
       "",
       "UpdateAppStoreHostedAppRequest",
       "UpdateAppStoreHostedAppResponse"},
      {"androidpublisher.appstoreappsreview.updateappstorehostedapppublishstatus", "POST",
       v3 + store_app + ":updateAppStoreHostedAppPublishStatus", store_and_app, "",
       "UpdateAppStoreHostedAppPublishStatusRequest", "UpdateAppStoreHostedAppPublishStatusResponse"},
      {"androidpublisher.appstoreappsreview.uploadapk", "POST", v3 + store_app + "/apks:upload", store_and_app,
       "/upload/" + v3 + store_app + "/apks:upload", "UploadApkRequest", "UploadApkResponse"},
      {"androidpublisher.appstoreappsreview.uploadappstoreapppolicydeclarationfile", "POST",
       v3 + store_app + "/policyDeclarationFiles:upload", store_and_app,
       "/upload/" + v3 + store_app + "/policyDeclarationFiles:upload", "UploadAppStoreAppPolicyDeclarationFileRequest",
       "UploadAppStoreAppPolicyDeclarationFileResponse"},
      {"androidpublisher.appstoreappsreview.uploadimage", "POST", v3 + store_app + "/images:upload", store_and_app,
       "/upload/" + v3 + store_app + "/images:upload", "UploadImageRequest", "UploadImageResponse"},
      {"androidpublisher.appstorecatalog.recentappviews.get",
       "GET",
       v3 + "appstorecatalog/{appStorePackageName}/recentAppViews/{playAppPackageName}",
       {"appStorePackageName", "playAppPackageName"},
       "",
       "",
       "RecentAppView"},
      {"androidpublisher.appstorecatalog.recentupdateevents.list",
       "GET",
       v3 + "appstorecatalog/{appStorePackageName}/recentUpdateEvents",
       {"appStorePackageName"},
       "",
       "",
       "ListRecentUpdateEventsResponse"},
      {"androidpublisher.orders.reviewrefund",
       "POST",
       v3 + "applications/{packageName}/orders/{orderId}:reviewrefund",
       {"packageName", "orderId"},
       "",
       "OrdersReviewRefundRequest",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const MethodDescriptor* m = FindMethod(c.id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->API, "androidpublisher");
    EXPECT_EQ(m->Version, "v3");
    EXPECT_EQ(m->RootURL, "https://androidpublisher.googleapis.com/");
    EXPECT_EQ(m->ServicePath, "");
    EXPECT_EQ(m->HTTPMethod, c.http);
    EXPECT_EQ(m->Path, c.path);
    EXPECT_EQ(strings(m->ParameterOrder), c.order);
    EXPECT_EQ(m->SupportsMediaUpload, !c.upload.empty());
    EXPECT_EQ(m->SimpleUploadPath, c.upload);
    // The supplement names one upload path; no resumable path or size limit is made up.
    EXPECT_EQ(m->ResumableUploadPath, "");
    EXPECT_EQ(m->MaxUploadSize, "");
    EXPECT_EQ(m->RequestType, c.request);
    EXPECT_EQ(m->ResponseType, c.response);
    EXPECT_EQ(strings(m->Scopes), std::vector<std::string>{"https://www.googleapis.com/auth/androidpublisher"});
    // The client library's media handle ("body") is not an API parameter.
    EXPECT_EQ(m->FindParam("body"), nullptr);
  }

  const MethodDescriptor* events = FindMethod("androidpublisher.appstorecatalog.recentupdateevents.list");
  ASSERT_NE(events, nullptr);
  std::vector<std::string> query;
  for (const auto& p : events->Parameters)
    if (p.Location == ParamLocation::kQuery) query.emplace_back(p.Name);
  EXPECT_EQ(query, (std::vector<std::string>{"endTime", "pageSize", "pageToken", "startTime"}));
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
  EXPECT_EQ(query,
            (std::vector<std::string>{"delimiter", "endOffset", "includeTrailingDelimiter", "maxResults", "pageToken",
                                      "prefix", "projection", "startOffset", "userProject", "versions", "matchGlob",
                                      "filter", "softDeleted", "includeFoldersAsPrefixes"}));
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
  // 287 methods from the eight discovery documents, 11 from the androidpublisher supplement and
  // the Developer ID Status method.
  EXPECT_EQ(all.size(), 299u);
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
    // Every {name} or {+name} of the path and of the upload paths is a required path parameter.
    for (std::string_view path : {m.Path, m.SimpleUploadPath, m.ResumableUploadPath}) {
      for (size_t at = path.find('{'); at != std::string_view::npos; at = path.find('{', at + 1)) {
        size_t end = path.find('}', at);
        ASSERT_NE(end, std::string_view::npos) << path;
        std::string_view name = path.substr(at + 1, end - at - 1);
        if (name.starts_with("+")) name.remove_prefix(1);
        const ParamDescriptor* p = m.FindParam(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->Location, ParamLocation::kPath);
        EXPECT_TRUE(p->Required);
      }
    }
    EXPECT_EQ(m.SupportsMediaUpload, !m.SimpleUploadPath.empty() || !m.ResumableUploadPath.empty());
    // Upload paths are absolute below the root URL.
    if (!m.SimpleUploadPath.empty()) {
      EXPECT_TRUE(m.SimpleUploadPath.starts_with("/upload/")) << m.SimpleUploadPath;
    }
  }
  EXPECT_EQ(apis, (std::set<std::string>{"androiddeveloperidstatus", "androidpublisher", "checks", "gamesConfiguration",
                                         "gamesManagement", "playcustomapp", "playdeveloperreporting", "playintegrity",
                                         "storage"}));
}

// A method answers with a member-less type exactly when the schema index defines its
// response type without properties: the mark comes from the documents, not from a list.
TEST(MethodDescriptors, ResponsesWithoutMembersFollowTheSchemaIndex) {
  std::set<std::string> marked;
  for (const MethodDescriptor& m : AllMethods()) {
    SCOPED_TRACE(std::string(m.ID));
    if (m.ResponseHasNoMembers) {
      marked.emplace(m.ID);
      EXPECT_FALSE(m.ResponseType.empty());
    }
    if (m.ResponseType.empty() || m.API == "storage") continue;  // Cloud Storage is not indexed
    auto type = apischema::FindType(textx::ToLower(m.API), m.ResponseType);
    ASSERT_TRUE(type.ok()) << type.error().Message();
    ASSERT_NE(*type, nullptr);
    const jsonx::Value* def = &(*type)->Definition;
    jsonx::Value parsed;
    if (def->is_raw()) {
      auto v = jsonx::Parse(def->raw_text());
      ASSERT_TRUE(v.ok());
      parsed = std::move(v).value();
      def = &parsed;
    }
    EXPECT_EQ(m.ResponseHasNoMembers, def->Get("properties").empty() && !def->Has("additionalProperties"));
  }
  for (const char* id :
       {"androidpublisher.purchases.subscriptionsv2.revoke", "androidpublisher.purchases.subscriptionsv2.cancel",
        "androidpublisher.apprecovery.deploy", "androidpublisher.apprecovery.cancel",
        "androidpublisher.apprecovery.addTargeting", "androidpublisher.applications.dataSafety",
        "androidpublisher.monetization.subscriptions.basePlans.migratePrices", "checks.accounts.apps.operations.cancel",
        "checks.accounts.apps.operations.delete", "playintegrity.deviceRecall.write"}) {
    EXPECT_EQ(marked.count(id), 1u) << id;
  }
  EXPECT_EQ(marked.count("androidpublisher.edits.commit"), 0u);
}

}  // namespace
}  // namespace vantor::googleapi
