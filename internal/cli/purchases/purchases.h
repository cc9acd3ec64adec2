// The purchases family: look up, acknowledge, consume, cancel, defer and revoke individual
// purchases by their purchase token, and list voided purchases. The legacy operations are keyed
// by product or subscription id and token (products, subscriptions), the newer ones by token
// alone (productsv2, subscriptionsv2); `subscriptions get` and `subscriptions revoke` already
// run on the token-keyed subscription operations.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::purchases {

// The top-level command "purchases" with products, productsv2, subscriptions, subscriptionsv2
// and voided.
command::CommandPtr PurchasesCommand();

// "purchases products": get, acknowledge, consume.
command::CommandPtr ProductsCommand();
command::CommandPtr ProductsGetCommand();
command::CommandPtr ProductsAcknowledgeCommand();
command::CommandPtr ProductsConsumeCommand();

// "purchases productsv2": get.
command::CommandPtr ProductsV2Command();
command::CommandPtr ProductsV2GetCommand();

// "purchases subscriptions": get, acknowledge, cancel, defer, revoke. cancel and defer are the
// deprecated legacy operations: they run but the group's usage does not list them.
command::CommandPtr SubscriptionsCommand();
command::CommandPtr SubscriptionsGetCommand();
command::CommandPtr SubscriptionsAcknowledgeCommand();
command::CommandPtr SubscriptionsCancelCommand();
command::CommandPtr SubscriptionsDeferCommand();
command::CommandPtr SubscriptionsRevokeCommand();

// "purchases subscriptionsv2": get, cancel, defer, revoke, with request bodies as API JSON.
command::CommandPtr SubscriptionsV2Command();
command::CommandPtr SubscriptionsV2GetCommand();
command::CommandPtr SubscriptionsV2CancelCommand();
command::CommandPtr SubscriptionsV2DeferCommand();
command::CommandPtr SubscriptionsV2RevokeCommand();

// "purchases voided": list.
command::CommandPtr VoidedCommand();
command::CommandPtr VoidedListCommand();

}  // namespace vantor::cli::purchases
