# The main job. For now: our probit fit of maternal smoking on the covariates
# of MASS::birthwt beside R's glm().
library(pelorin)
data(birthwt, package = "MASS")
x <- model.matrix(smoke ~ age + lwt + factor(race) + ptl + ht + ui + ftv, data = birthwt)
ours <- .Call(pelorin:::pelorin_glmFit, as.double(birthwt$smoke), NULL, x, NULL, NULL)
theirs <- coef(glm(smoke ~ age + lwt + factor(race) + ptl + ht + ui + ftv, data = birthwt,
                   family = binomial(link = "probit")))
print(cbind(pelorin = ours, glm = theirs))
