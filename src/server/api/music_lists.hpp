// The users' music play lists in the library database. The owner's id is part of every
// statement that reads or changes a list or an entry, and each check that precedes a change
// runs in one transaction with that change, so no request can reach another user's rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/error/error.hpp"

namespace server::api::music_lists {

// The texts the play-list routes answer with.
inline constexpr std::string_view kNameTaken = "该歌单已存在";
inline constexpr std::string_view kEntryTaken = "已存在";
inline constexpr std::string_view kNotFound = "not found ";  // the trailing blank belongs to it

// The user's lists in creation order, without their entries.
lib::Result<std::vector<data::library_db::MusicList>> Lists(const gen::library_query::Query& q, int64_t user);

// A new list named name; kNameTaken when the user already has one of that exact name.
lib::Result<data::library_db::MusicList> Create(const gen::library_query::Query& q, int64_t user, const std::string& name);

// The user's list with its entries in the order they were added; "record not found" for an
// unknown id and for another user's list alike.
lib::Result<data::library_db::MusicList> Get(const gen::library_query::Query& q, int64_t user, int64_t id);

// Renames the user's list; another user's or an unknown id changes nothing and is no error.
lib::Status Rename(const gen::library_query::Query& q, int64_t user, int64_t id, const std::string& name);

// Deletes the user's list together with its entries; another user's or an unknown id
// changes nothing and is no error.
lib::Status Delete(const gen::library_query::Query& q, int64_t user, int64_t id);

// Adds path to the user's list: kNotFound when the list is not the user's or a statement
// fails (that failure goes to the system log), kEntryTaken when the list already holds
// exactly that path.
lib::Status AddEntry(const gen::library_query::Query& q, int64_t user, int64_t list_id, const std::string& path);

// Removes an entry of one of the user's lists; kNotFound for an unknown entry, an entry of
// another user's list, and a failed statement (that failure goes to the system log).
lib::Status DeleteEntry(const gen::library_query::Query& q, int64_t user, int64_t data_id);

}  // namespace server::api::music_lists
