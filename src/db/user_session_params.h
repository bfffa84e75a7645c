#pragma once
// Who and where one run is: user, entity and its company database, company,
// business unit, global database, and the parameter INI texts carried along.
// The gateway takes the values of its SQL placeholders from this record.

#include <string>

namespace brulon {

struct TZRKUserSesionParams {
  std::string User;      // login name
  std::string UserId;    // key of the user row; "*user*" and "*userid*"
  std::string UserEmail;
  std::string UserName;  // full name
  std::string UserLanguage;
  bool UserAdmin = false;      // administrator of the logged-in company
  bool UserSuperUser = false;
  std::string EntityId;        // "*entityid*"
  std::string EntityDatabase;  // the entity's company database; "*database*"
  std::string CompanyId;       // the legal entity worked for; "*company*"
  std::string CompanyName;
  std::string BusinessUnitId;  // "*businessunit*"
  std::string GlobalDatabase;  // "*globaldatabase*"
  std::string ParametersDatabaseINI;
  std::string ParametersEntityINI;
  std::string Tags;

  // Sets the seven fields, empties User, UserEmail, UserName, CompanyName
  // and Tags and clears both flags; the parameter texts stay.
  void Create(std::string global_database, std::string entity_database, std::string entity_id,
              std::string company_id, std::string user_id, std::string business_unit_id,
              std::string user_language) {
    GlobalDatabase = std::move(global_database);
    EntityDatabase = std::move(entity_database);
    EntityId = std::move(entity_id);
    CompanyId = std::move(company_id);
    UserId = std::move(user_id);
    BusinessUnitId = std::move(business_unit_id);
    UserLanguage = std::move(user_language);
    User.clear();
    UserEmail.clear();
    UserName.clear();
    CompanyName.clear();
    Tags.clear();
    UserAdmin = UserSuperUser = false;
  }

  // Empties every text but the parameter texts and clears both flags.
  void Clear() {
    Create({}, {}, {}, {}, {}, {}, {});
  }
};

}  // namespace brulon
