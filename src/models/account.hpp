// Records of sign-in, the own account and account administration.
#pragma once

#include "models/enums.hpp"
#include "models/record.hpp"

namespace models {

// Body of the login.
struct RequestLogin {
  std::string password;
  std::string username;
};
MODELS_RECORD(RequestLogin, (), (password, username))

// An account as the API shows it (the table record of accounts is another type). An
// ordinary account has an empty level, so its text has no "level" key.
struct User {
  std::string displayName;
  int64_t id = 0;
  UserLevel level;
  std::string name;
  std::string time;
};
MODELS_RECORD(User, (), (displayName, id, level, name, time))

// Reply of the login.
struct ResponseLoginData {
  std::string token;
  std::optional<User> user;
};
MODELS_RECORD(ResponseLoginData, (), (token, user))

struct ResponseUserData {
  std::optional<User> user;
};
MODELS_RECORD(ResponseUserData, (), (user))

struct ResponseUserTokenData {
  std::string token;
};
MODELS_RECORD(ResponseUserTokenData, (), (token))

// The signed-in user's own changes: a member given as "" differs from one not given.
struct RequestUser {
  std::optional<std::string> displayName;
  std::optional<std::string> oldPassword;  // the current password: a new one needs it
  std::optional<std::string> password;
};
MODELS_RECORD(RequestUser, (), (displayName, oldPassword, password))

struct RequestUsersCreate {
  std::string displayName;
  Nullable<std::string> name;      // required: written as null when absent
  Nullable<std::string> password;  // required
};
MODELS_RECORD(RequestUsersCreate, (), (displayName, name, password))

struct RequestUsersUpdate {
  std::optional<std::string> displayName;
  int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> password;
};
MODELS_RECORD(RequestUsersUpdate, (), (displayName, id, name, password))

struct ResponseUsersData {
  int64_t total = 0;
  List<User> users;
};
MODELS_RECORD(ResponseUsersData, (), (total, users))

#define MODELS_ACCOUNT_RECORDS(X)                                                          \
  X(RequestLogin) X(ResponseLoginData) X(User) X(ResponseUserData) X(ResponseUserTokenData) \
  X(RequestUser) X(RequestUsersCreate) X(RequestUsersUpdate) X(ResponseUsersData)

}  // namespace models
